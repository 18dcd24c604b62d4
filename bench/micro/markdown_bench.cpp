// Rendering a typical message: MDEscape and Markdown of about 2 KB with a table and C++ code.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "sys/mdescape.h"
#include "tickets/markdown.h"

namespace {

// Times MDEscape followed by Markdown on one fixed message, and MDEscape alone, so that
// subtracting the two shows roughly what rendering costs. Each benchmark builds the message before
// its timed loop and leaves it unchanged. Both Markdown benchmarks render it once untimed; one
// then repeats the same text, while the other puts a numbered comment line into the C++ block on
// each pass. Throughput counts the bytes of the input message, not of the HTML.
std::string Message() {
  std::string text =
      "# Export fails after the update\n\n"
      "Hello,\nsince this morning the nightly export stops with an error. Steps to reproduce:\n\n"
      "1. Open **Reports** and choose *Monthly totals*.\n"
      "2. Press `Export` and pick the format <CSV>.\n"
      "3. Wait about a minute.\n\n"
      "The log shows the following lines, see also [the status page](https://example.com/status).\n"
      "We checked the disk and the permissions, both look fine.\n\n"
      "| Server | Version | Result |\n|---|---|---|\n"
      "| app-1 | 2.0.1 | fails |\n| app-2 | 2.0.0 | works |\n| app-3 | 2.0.1 | fails |\n\n"
      "Our own call looks like this:\n\n"
      "```cpp\n"
      "#include <fstream>\n#include <string>\n#include <vector>\n\n"
      "// Writes one row per record; the stream is flushed at the end.\n"
      "int ExportRows(const std::vector<Row>& rows, const std::string& path) {\n"
      "  std::ofstream out(path, std::ios::binary);\n"
      "  if (!out) return -1;\n"
      "  for (const auto& row : rows) {\n"
      "    out << row.id << ';' << row.name << ';' << row.total / 100.0 << \"\\n\";\n"
      "  }\n"
      "  return out.good() ? 0 : -2;\n"
      "}\n"
      "```\n\n"
      "## What we expected\n\n"
      "The file *monthly.csv* in the export folder, as before the update. It used to take\n"
      "less than ten seconds for about 40 000 rows, and the same data still opens fine in the\n"
      "grid, so the records themselves seem to be in order.\n\n"
      "### Environment\n\n"
      "- Debian 12 on both servers, 4 cores and 8 GB each\n"
      "- the database is about 2 GB, backups run at 02:00 and finish by 02:40\n"
      "- the export starts at 03:00 from the scheduler\n\n"
      "### Already tried\n\n"
      "We restarted the service on app-1 and ran the export by hand from the menu; it stopped at\n"
      "the same place after writing about 12 000 rows. The file was left half written, and the\n"
      "error log shows *disk quota exceeded*, although `df -h` reports more than 30 GB free on\n"
      "the export volume. Rolling app-2 back to 2.0.0 made it work again there, so the change\n"
      "must be somewhere in the new version. We kept app-3 on 2.0.1 for you to inspect.\n\n"
      "Could you please have a look? We need the report for the meeting on Friday.\n"
      "Thanks in advance,\nAnna\n";
  return text;
}

void BM_MarkdownMessage(benchmark::State& state) {
  const std::string text = Message();
  // Warm: the first highlighting loads the style and the C++ language definition, and the
  // highlighted block is then served from the cache, as when a ticket is shown again.
  if (!velmora::tickets::Markdown(velmora::sys::MDEscape(text))) {
    // Leaving here keeps the byte counters below from being set for a run that measured nothing.
    state.SkipWithError("Markdown failed");
    return;
  }
  for (auto _ : state) {
    // Escaping is inside the timed loop on purpose of the figure: it covers the whole path from
    // raw text to HTML, with only the highlighting taken from the cache.
    auto html = velmora::tickets::Markdown(velmora::sys::MDEscape(text));
    benchmark::DoNotOptimize(html);
  }
  // The product is unsigned because size() is, so it is cast back to the signed type that
  // SetBytesProcessed takes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_MarkdownMessage);

// The same message with code never seen before: every iteration runs the highlighter.
void BM_MarkdownMessageNewCode(benchmark::State& state) {
  const std::string text = Message();
  // The offset is found once, outside the timing, and stays valid because text itself is never
  // modified. The searched words must remain in the message: if they were missing, find would give
  // npos and the insert below would throw.
  const auto code = text.find("int ExportRows");
  (void)velmora::tickets::Markdown(velmora::sys::MDEscape(text));
  std::int64_t n = 0;
  for (auto _ : state) {
    // A fresh copy per pass keeps the inserted lines from piling up; the copy and the insert are
    // timed too.
    std::string unique = text;
    // The first pass puts "// 1" on its own line above the function, the second "// 2", so the
    // block stays valid C++ but differs from the others of this run.
    unique.insert(code, "// " + std::to_string(++n) + "\n");
    auto html = velmora::tickets::Markdown(velmora::sys::MDEscape(unique));
    benchmark::DoNotOptimize(html);
  }
  // Uses the size of the original message, so the inserted line (5 bytes for "// 1" and its
  // newline) is not counted.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkdownMessageNewCode);

void BM_MDEscape(benchmark::State& state) {
  const std::string text = Message();
  // No warming call is needed, as Markdown and its highlighter take no part here.
  for (auto _ : state) benchmark::DoNotOptimize(velmora::sys::MDEscape(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MDEscape);

}  // namespace
