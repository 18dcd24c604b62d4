// Value formatting shared by the screens.

const units = ["Bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];

/** A file size in decimal units (base 1000) with at most two decimals: "0 Bytes", "1.5 KB". */
export function fileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 Bytes";
  let i = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1000))));
  let value = Math.round((bytes / 1000 ** i) * 100) / 100;
  // 999 999 bytes rounds to 1000 KB; show it as the next unit instead.
  if (value >= 1000 && i < units.length - 1) {
    i++;
    value = Math.round((bytes / 1000 ** i) * 100) / 100;
  }
  return `${value} ${units[i]}`;
}
