// The pager under the grid: rows per page, the total, and first, previous, next and last page.
import { mdiChevronLeft, mdiChevronRight, mdiPageFirst, mdiPageLast } from "@mdi/js";

import { text } from "../data";
import { Icon } from "../icons";

const perPages = [10, 25, 50, 100];

interface PageButtonProps {
  caption: string;
  icon: string;
  off: boolean;
  go: () => void;
}

/** A button of a pager: first, previous, next or last page. */
export function PageButton({ caption, icon, off, go }: PageButtonProps) {
  return (
    <button type="button" class="icon-button" aria-label={text(caption)} title={text(caption)}
      disabled={off} onClick={go}>
      <Icon path={icon} size={20} />
    </button>
  );
}

export interface PagerProps {
  /** Rows per page; absent is 25. */
  perpage?: number;
  /** Rows of the whole listing. */
  total: number;
  page: number;
  pages: number;
  setPerPage: (n: number) => void;
  goPage: (n: number) => void;
  /** The listing comes whole, in one page: the total alone, also on a phone. */
  whole?: boolean;
}

export function Pager({ perpage, total, page, pages, setPerPage, goPage, whole }: PagerProps) {
  const per = perpage ?? 25;
  const count = <span class="pager-count">{text("total")}: {total}</span>;
  if (whole) return <div class="pager is-whole">{count}</div>;
  return (
    <div class="pager">
      <label class="perpage">
        <span>{text("recperpage")}</span>
        <select class="input select" value={String(per)}
          onChange={(e) => setPerPage(Number(e.currentTarget.value))}>
          {[...new Set([...perPages, per])].sort((a, b) => a - b).map((n) => (
            <option key={n} value={String(n)}>{n}</option>
          ))}
        </select>
      </label>
      {count}
      <span class="spacer" />
      <nav class="pager-nav" aria-label={text("pages")}>
        <PageButton caption="firstpage" icon={mdiPageFirst} off={page <= 1}
          go={() => goPage(1)} />
        <PageButton caption="prevpage" icon={mdiChevronLeft} off={page <= 1}
          go={() => goPage(page - 1)} />
        <span class="pager-text" aria-live="polite">{page} / {pages}</span>
        <PageButton caption="nextpage" icon={mdiChevronRight} off={page >= pages}
          go={() => goPage(page + 1)} />
        <PageButton caption="lastpage" icon={mdiPageLast} off={page >= pages}
          go={() => goPage(pages)} />
      </nav>
    </div>
  );
}
