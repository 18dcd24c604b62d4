// The file field of the customer's pages: up to five files, each shown with its size and a
// button that drops it, and the upload's progress while they go out.
import { mdiClose, mdiFilePlusOutline, mdiPaperclip } from "@mdi/js";

import { fileSize } from "../format";
import { Icon } from "../icons";
import { text } from "../lang";
import { maxFiles } from "../tickets/answer";

interface FilePickProps {
  id: string;
  files: File[];
  disabled: boolean;
  onChange: (files: File[], tooMany: boolean) => void;
}

/** The chosen files and the button that adds more (never past maxFiles). */
export function FilePick({ id, files, disabled, onChange }: FilePickProps) {
  return (
    <div class="public-files">
      <label class={disabled || files.length >= maxFiles ? "btn btn-quiet file-pick is-off"
        : "btn btn-quiet file-pick"}>
        <input id={id} class="visually-hidden" type="file" name="attach" multiple
          disabled={disabled || files.length >= maxFiles}
          onChange={(e) => {
            const input = e.currentTarget;
            const all = [...files, ...Array.from(input.files ?? [])];
            // The same choice made again may be picked again after it is dropped.
            input.value = "";
            onChange(all.slice(0, maxFiles), all.length > maxFiles);
          }} />
        <Icon path={mdiFilePlusOutline} size={18} />
        <span>{text("attach")}</span>
      </label>
      {files.length > 0 && (
        <ul class="file-list file-chosen">
          {files.map((f, i) => (
            <li key={`${f.name}-${i}`} class="file">
              <Icon path={mdiPaperclip} size={18} class="file-icon" />
              <span class="file-name">{f.name}</span>
              <span class="file-size">{fileSize(f.size)}</span>
              <button type="button" class="icon-button" disabled={disabled}
                aria-label={`${text("delete")} ${f.name}`} title={text("delete")}
                onClick={() => onChange(files.filter((_, j) => j !== i), false)}>
                <Icon path={mdiClose} size={18} />
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The upload's progress in percent. */
export function Progress({ percent }: { percent: number }) {
  return (
    <div class="answer-progress" role="status">
      <span>{text("uploading")}</span>
      <progress max={100} value={percent} aria-label={text("uploading")} />
      <span class="answer-percent">{percent}%</span>
    </div>
  );
}

/** The progress handler of a save call that sets a percentage. */
export function percentOf(set: (percent: number) => void) {
  return (sent: number, total: number) =>
    set(total > 0 ? Math.min(100, Math.round((sent / total) * 100)) : 0);
}
