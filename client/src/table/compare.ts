// The comparisons the filter panel offers by column type, and which of them take a value.
import { ColType } from "../data";

/** Comparison numbers of a filter row. */
export const Compare = {
  eq: 1,
  less: 2,
  great: 3,
  empty: 4,
  beginat: 5,
  contains: 6,
  compliant: 7,
  checked: 8,
} as const;

/** The comparisons offered for a column type: value and the language entry of its caption. */
export function comparisons(type: number | undefined): Array<[number, string]> {
  const { eq, less, great, empty, beginat, contains, compliant, checked } = Compare;
  switch (type) {
    case ColType.str:
      return [[eq, "eq"], [less, "less"], [great, "great"], [empty, "empty"],
        [beginat, "beginat"], [contains, "contains"]];
    case ColType.int:
    case ColType.num:
      return [[eq, "eq"], [less, "less"], [great, "great"], [empty, "zero"]];
    case ColType.text:
      return [[contains, "contains"], [empty, "empty"], [beginat, "beginat"]];
    case ColType.file:
    case ColType.image:
      return [[empty, "empty"], [contains, "filecontains"]];
    case ColType.utime:
      return [[eq, "eq"]];
    case ColType.link:
    case ColType.combo:
      return [[eq, "eq"], [empty, "empty"]];
    case ColType.bool:
      return [[checked, "checked"]];
    case ColType.money:
      return [[eq, "eq"], [less, "less"], [great, "great"]];
    case ColType.date:
      return [[eq, "eq"], [less, "less"], [great, "great"], [empty, "empty"]];
    case ColType.check:
      return [[compliant, "compliant"], [empty, "empty"]];
    default:
      return [];
  }
}

/** Comparisons that test the column alone and take no value. */
export function needsValue(compare: number): boolean {
  return compare !== Compare.empty && compare !== Compare.checked;
}
