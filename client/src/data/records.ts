// Records of the generic data routes shared by the table and the card, and route overrides.
// "dbtable" and its columns, list items, filters, the column type numbers, and a screen's
// replacement of the generic routes.
import { apiCall, jsonCall, type ErrorHandler, type Reply, type SuccessHandler } from "../api";

/** One item of a drop-down or check list. */
export interface ComboItem {
  id: number;
  title: string;
}

/** One column of a listing as "dbtable" describes it. */
export interface TableColumn {
  title: string;
  name: string;
  /** The field's column type number (see `ColType`); 0 or absent for a column of no field. */
  type?: number;
  /** Width in the view's font-size units. */
  width?: number;
  sortable?: boolean;
  grid?: boolean;
  link?: string;
  list?: ComboItem[];
  /** The column is offered as a filter column. */
  filter?: boolean;
  /** The client's own key of the column (set when a listing arrives): its name, or "#" and its
   *  place for a column without one, which some listings have several of. */
  key?: string;
}

/** The key a column's width and elements go by. */
export function columnKey(c: TableColumn): string {
  return c.key ?? c.name;
}

/** One filter row, as sent to and echoed by "dbtable". */
export interface FilterInfo {
  column: string;
  not?: boolean;
  compare?: number | string;
  value?: string;
  raw?: string;
  prev?: string;
}

/** The reply of "dbtable". */
export interface TableResp extends Reply {
  title?: string;
  columns: TableColumn[];
  values: string[][];
  mode?: boolean;
  sort?: string;
  sortdesc?: boolean;
  count?: number;
  perpage?: number;
  page?: number;
  pages?: number;
  filter?: FilterInfo[];
  readonly?: boolean;
}

/** Column type numbers of the schema's field types. */
export const ColType = {
  str: 1,
  int: 2,
  text: 3,
  file: 4,
  utime: 5,
  link: 6,
  bool: 7,
  num: 8,
  money: 9,
  date: 10,
  combo: 11,
  check: 12,
  image: 13,
} as const;

/** The route and extra body values a screen uses instead of a generic route. */
export interface RouteChoice {
  route: string;
  body?: Record<string, unknown>;
}

/**
 * A screen's replacement of generic routes: given "dbtable", "dbform", "dbupdate", "dbdelete"
 * (or another API name), the route to call and values to add; nothing keeps the generic one.
 */
export type RouteOverride = (name: string) => RouteChoice | null | undefined;

/** Calls the generic API route name, or the screen's replacement of it, with the body. */
export function routedCall<T = Reply>(
  override: RouteOverride | undefined,
  name: string,
  body: Record<string, unknown>,
  ok?: SuccessHandler<T>,
  fail?: ErrorHandler,
): Promise<void> {
  const choice = override?.(name);
  if (!choice) return apiCall<T>(name, body, ok, fail);
  return jsonCall<T>(choice.route, { ...body, ...choice.body }, ok, fail);
}

/** The route of a generic API name after the screen's replacement ("api/dbupdate"). */
export function routeOf(override: RouteOverride | undefined, name: string): RouteChoice {
  return override?.(name) ?? { route: "api/" + name };
}
