// The records and captions the table and the card both use: import them from here.
export * from "./records";
export { text } from "./texts";
