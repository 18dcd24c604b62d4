// Public face of the generic table: the view, its props and menu entries, the page hosts.
// The card it opens is in ../card; the records and captions both share are in ../data.
export { PickerProvider, Standalone, type HostProps } from "./host";
export { comboTitles } from "./listing";
export { type GridMenuEntry } from "./entries";
export { PageButton, Pager } from "./pager";
export { type Protection, type RecordNames, type TableProps, TableView } from "./view";
