// extract_text on a 120-page PDF against poppler's own pdftotext on the same
// file, and html_to_text on a 2 MB page against a bare gumbo parse of it.
// Both inputs are made here; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "quillmere/content/content.h"
#include "tests/support/documents.h"

// Declared here so posix_spawnp can hand the child this process's own environment, PATH included.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Builds `count` words by stepping the index by 13 modulo 14. Since 13 and 14 share no factor, any
// 14 consecutive words cover the whole list. Seed 0 starts "photosynthesis plant dioxide" (indices
// 0, 13, 12).
std::string words(int seed, int count) {
  static const char* vocabulary[] = {"photosynthesis", "the", "energy", "cell", "of", "light", "reaction",
                                     "chlorophyll", "and", "glucose", "water", "carbon", "dioxide", "plant"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += vocabulary[(seed * 7 + i * 13) % 14];
  }
  return out;
}

// 120 pages of 45 lines each.
const std::string& pdf_bytes() {
  // Built once on the first call and returned by reference from then on.
  static const std::string pdf = [] {
    std::vector<std::string> pages;
    for (int p = 0; p < 120; ++p) {
      std::string page;
      // Seed p * 45 + line is different for each of the 5,400 lines; page 2's first line uses seed
      // 90. Each line holds 11 words.
      for (int line = 0; line < 45; ++line) page += words(p * 45 + line, 11) + "\n";
      pages.push_back(page);
    }
    return quillmere::testing::make_pdf(pages);
  }();
  return pdf;
}

const fs::path& pdf_file() {
  static const fs::path path = [] {
    // The process id keeps two runs on one machine from writing the same file.
    fs::path p = fs::temp_directory_path() / ("quillmere-bench-" + std::to_string(::getpid()) + ".pdf");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(p, std::ios::binary) << pdf_bytes();
    return p;
  }();
  return path;
}

// About 2 MB of a course page: headings, paragraphs, lists, tables, scripts.
const std::string& html_page() {
  static const std::string html = [] {
    std::string out = "<!doctype html><html><head><title>Unit notes</title><style>p{margin:0}</style></head><body>";
    // The size is checked before each section, so the page ends at the first whole section past 2
    // MiB and is slightly larger than that.
    for (int s = 0; out.size() < 2 * 1024 * 1024; ++s) {
      out += "<div class=\"section\"><h2>Section " + std::to_string(s) + "</h2>";
      out += "<p>" + words(s, 40) + " <b>" + words(s + 1, 3) + "</b> <a href=\"/x\">" + words(s + 2, 2) + "</a></p>";
      out += "<ul><li>" + words(s + 3, 8) + "</li><li>" + words(s + 4, 8) + "</li></ul>";
      out += "<table><tr><td>" + words(s + 5, 2) + "</td><td>" + std::to_string(s) + "</td></tr></table>";
      out += "<script>var s" + std::to_string(s) + " = {a: 1};</script></div>";
    }
    return out + "</body></html>";
  }();
  return html;
}

void BM_extract_text_pdf(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::content::extract_text(pdf_bytes(), "", "notes.pdf"));
}

// The same file through poppler's command-line tool, text written to a file.
void BM_pdftotext_baseline(benchmark::State& state) {
  // Calling pdf_file() here writes the PDF before the timed loop starts.
  const std::string in = pdf_file().string();
  const std::string out = in + ".txt";
  for (auto _ : state) {
    // argv below points into these strings, so they must live until the spawn returns. The text
    // goes to a file, so the tool's time includes writing it.
    std::vector<std::string> args = {"pdftotext", "-q", in, out};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawnp needs a null-terminated argument list.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks the name up on PATH. A nonzero return means no child was started.
    if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("pdftotext is not installed");
      return;
    }
    int status = 0;
    // Waiting for the child makes each iteration cover the whole run, not just the spawn.
    waitpid(pid, &status, 0);
    // A crash or a nonzero exit ends the benchmark with an error, and RatioReporter then leaves it
    // out of the ratios.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("pdftotext failed");
      return;
    }
  }
  // Only the text output is removed here; main removes the PDF.
  std::remove(out.c_str());
}

void BM_html_to_text(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quillmere::content::html_to_text(html_page()));
  // Gives the report a throughput figure: iterations times the page's size in bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html_page().size()));
}

void BM_gumbo_parse_baseline(benchmark::State& state) {
  for (auto _ : state) {
    // The tree is freed inside the loop, so freeing is timed too and memory does not build up
    // across iterations.
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html_page().data(), html_page().size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html_page().size()));
}

BENCHMARK(BM_extract_text_pdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pdftotext_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_html_to_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gumbo_parse_baseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillmere::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (lower is faster than the baseline):\n");
  // print_ratio prints nothing unless both benchmarks of the pair ran without error.
  reporter.print_ratio("BM_extract_text_pdf", "BM_pdftotext_baseline");
  reporter.print_ratio("BM_html_to_text", "BM_gumbo_parse_baseline");
  std::error_code ec;
  // The error_code overload keeps a missing file from throwing. If no PDF benchmark ran,
  // pdf_file() writes the file first and it is removed at once.
  fs::remove(pdf_file(), ec);
  benchmark::Shutdown();
  return 0;
}
