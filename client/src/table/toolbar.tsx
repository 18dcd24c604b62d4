// The toolbar of the table view: add, filter, column sets, export, and the menu of checked rows.
import {
  mdiCheckboxMultipleMarkedOutline,
  mdiFilterOutline,
  mdiMicrosoftExcel,
  mdiPlus,
  mdiViewColumnOutline,
} from "@mdi/js";

import type { ComponentChildren } from "preact";

import { text } from "../data";
import { Icon } from "../icons";

export interface ToolbarProps {
  /** The name of the toolbar: the listing's title. */
  label: string;
  /** Offers adding a row. */
  canAdd: boolean;
  /** Offers the filter panel. */
  canFilter: boolean;
  /** The filters in force (a badge when there are any). */
  filters: number;
  filterOpen: boolean;
  /** The element id of the filter panel. */
  filterPanel: string;
  /** Offers the column sets. */
  columnSets: boolean;
  /** How many rows are checked (the checked rows' menu shows when there are any). */
  checked: number;
  bulkOpen: boolean;
  onAdd: () => void;
  onFilter: () => void;
  onColumnSets: () => void;
  /** Exports the listing; no export button without it. */
  onExport?: () => void;
  /** The checked rows' button was pressed. */
  onBulk: (button: HTMLElement) => void;
  /** The quick search field, when the listing has text columns. */
  search?: ComponentChildren;
}

export function Toolbar(p: ToolbarProps) {
  const filtering = p.filters > 0;
  return (
    <div class="table-toolbar" role="toolbar" aria-label={p.label}>
      {p.canAdd && (
        <button type="button" class="btn btn-primary" onClick={p.onAdd}>
          <Icon path={mdiPlus} size={20} />
          <span>{text("add")}</span>
        </button>
      )}
      {p.search}
      {p.canFilter && (
        <button type="button" class={filtering ? "btn btn-tool is-on" : "btn btn-tool"}
          aria-pressed={p.filterOpen} aria-controls={p.filterPanel} aria-label={text("filter")}
          title={text("filter")} onClick={p.onFilter}>
          <Icon path={mdiFilterOutline} size={20} />
          <span class="tool-text">{text("filter")}</span>
          {filtering && <span class="count-badge">{p.filters}</span>}
        </button>
      )}
      {p.columnSets && (
        <button type="button" class="btn btn-tool" aria-haspopup="dialog"
          aria-label={text("gridsetting")} title={text("gridsetting")} onClick={p.onColumnSets}>
          <Icon path={mdiViewColumnOutline} size={20} />
          <span class="tool-text">{text("gridsetting")}</span>
        </button>
      )}
      {p.onExport && (
        <button type="button" class="btn btn-tool" aria-label={text("dwnlist")}
          title={text("dwnlist")} onClick={p.onExport}>
          <Icon path={mdiMicrosoftExcel} size={20} />
          <span class="tool-text">{text("dwnlist")}</span>
        </button>
      )}
      <span class="spacer" />
      {p.checked > 0 && (
        <button type="button" class="btn btn-tool is-on" aria-haspopup="menu"
          aria-expanded={p.bulkOpen} onClick={(e) => p.onBulk(e.currentTarget)}>
          <Icon path={mdiCheckboxMultipleMarkedOutline} size={20} />
          <span>{text("withselected")}</span>
          <span class="count-badge">{p.checked}</span>
        </button>
      )}
    </div>
  );
}
