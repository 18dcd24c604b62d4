// The public face of the generic table: the view a screen shows, what it can pass to it, and the
// hosts that give a page the table's services. The card it opens is in ../card, the records and
// captions both share in ../data.
export { PickerProvider, Standalone, type HostProps } from "./host";
export { comboTitles } from "./listing";
export { type GridMenuEntry } from "./entries";
export { PageButton, Pager } from "./pager";
export { type TableProps, TableView } from "./view";
