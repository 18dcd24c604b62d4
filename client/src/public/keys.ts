// The keys of the tickets a customer made through a form, kept in this browser under the form's
// storage key as a JSON list.
import { load, save } from "../storage";

/** The most keys kept for one form: the server reads no more at once. */
export const maxKeys = 100;

/** The stored keys of the form: texts only, each once, the newest last, at most maxKeys. */
export function storedKeys(formkey: string): string[] {
  let value: unknown;
  try {
    value = JSON.parse(load(formkey) || "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const keys = value.filter((k): k is string => typeof k === "string" && k !== "");
  return [...new Set(keys)].slice(-maxKeys);
}

/** Replaces the stored keys of the form. */
export function storeKeys(formkey: string, keys: readonly string[]): void {
  save(formkey, JSON.stringify([...new Set(keys)].slice(-maxKeys)));
}

/** Adds a new ticket's key to the stored ones. */
export function addKey(formkey: string, key: string): void {
  if (key) storeKeys(formkey, [...storedKeys(formkey).filter((k) => k !== key), key]);
}
