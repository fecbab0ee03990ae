// Gathering one assignment's material: its files and links fetched side by
// side, or the class's own files when it points at nothing, joined into the
// text the AI reads.
#include "quillmere/content/content.h"
#include "quillmere/base/parallel.h"
#include "quillmere/sources/school_address.h"
#include "quillmere/sync/sync.h"
#include "quillmere/base/text.h"

namespace quillmere::sync {
using quillmere::base::Json;
using quillmere::base::cut_text;
using quillmere::base::parallel_map;
using quillmere::model::Assignment;
using quillmere::model::Attachment;
using quillmere::store::DB;
using quillmere::sync::detail::_attachment_text;
using quillmere::sync::detail::_link_text;
namespace {

constexpr size_t LINKS_READ = 8;
constexpr size_t FETCH_THREADS = 6;
constexpr size_t MATERIALS_READ = 4;
constexpr size_t MATERIAL_CHUNKS_KEPT = 2;
const std::string FAILED_DOWNLOAD = "[could not download ";

bool usable(const std::string& text) { return !text.empty() && !text.starts_with("[could not"); }

}  // namespace

std::pair<std::string, std::string> detail::_attachment_text(const Assignment& assignment, sources::Adapter* adapter,
                                                     const Attachment& attachment, const std::string& prefix,
                                                     const content::TextCache& cache, bool reread_failed) {
  const std::string key =
      prefix + ":" + assignment.source + ":" + (attachment.native_id.empty() ? attachment.url : attachment.native_id);
  if (auto hit = cache.get(key)) {
    // A failure line may stand for a passing network fault; a forced read asks again.
    if (!(reread_failed && hit->starts_with(FAILED_DOWNLOAD))) return {attachment.name, *hit};
  }
  // Without the school's adapter nothing can be read; caching that empty text
  // would hide the file from every later run that has one.
  if (!adapter) return {attachment.name, ""};

  std::string text;
  try {
    if (attachment.content_type == "text/html" && !attachment.url.empty()) {
      auto html = adapter->fetch_page(attachment.url);
      text = html ? content::html_to_text(*html) : "";
    } else {
      sources::FetchedFile file = adapter->fetch_attachment(attachment);
      const std::string& type = file.content_type.empty() ? attachment.content_type : file.content_type;
      text = content::extract_text(file.bytes, type, attachment.name);
    }
    text = cut_text(text, content::MAX_TEXT_PER_ITEM);
  } catch (const std::exception& e) {  // the failure line stands in for the file, here and in the cache
    text = FAILED_DOWNLOAD + attachment.name + ": " + e.what() + "]";
  }
  cache.put(key, text);
  return {attachment.name, text};
}

namespace {

// A link on the school's own site, read with the school's credentials: a
// public fetch would get its sign-in page instead of the material.
std::string school_link_text(sources::Adapter& adapter, const std::string& url, const content::TextCache& cache) {
  if (auto hit = cache.get(content::link_cache_key(url))) return *hit;
  Attachment link;
  link.name = url;
  link.url = url;
  platform::HttpResponse answer;
  try {
    sources::FetchedFile file = adapter.fetch_attachment(link);
    answer.status = 200;
    answer.url = file.url;
    answer.body = std::move(file.bytes);
    answer.headers.set("Content-Type", file.content_type);
  } catch (const sources::StatusError& e) {
    answer.status = e.status();
  } catch (const std::exception& e) {  // the school could not be asked: the link's note, like any failed fetch
    return "[could not fetch " + url + ": " + e.what() + "]";
  }
  return content::link_answer_text(url, answer, cache);
}

}  // namespace

std::pair<std::string, std::string> detail::_link_text(sources::Adapter* adapter, const std::string& url,
                                                     const content::TextCache& cache) {
  if (adapter) {
    try {
      if (auto html = adapter->fetch_page(url)) return {url, content::html_to_text(*html)};
    } catch (const std::exception&) {  // the school could not serve it as one of its pages: read it as a link
    }
    if (sources::same_school(adapter->school_origin(), url)) return {url, school_link_text(*adapter, url, cache)};
  }
  return {url, content::fetch_url_text(url, cache)};
}

Assignment enrich(Assignment a, sources::Adapter* adapter, const Context& ctx, Job* job, bool reread_failed) {
  const content::TextCache cache = ctx.text_cache();
  std::vector<std::string> links;
  for (size_t i = 0; i < a.links.size() && i < LINKS_READ; ++i)
    if (!content::is_skippable_link(a.links[i])) links.push_back(a.links[i]);

  // One list of fetches so a single pool runs files and links together.
  struct Fetch {
    const Attachment* attachment;  // null for a link
    const std::string* url;
  };
  std::vector<Fetch> fetches;
  for (const auto& att : a.attachments) fetches.push_back({&att, nullptr});
  for (const auto& url : links) fetches.push_back({nullptr, &url});
  auto results = parallel_map(fetches, FETCH_THREADS, [&](const Fetch& f) {
    return f.attachment ? _attachment_text(a, adapter, *f.attachment, "att", cache, reread_failed)
                        : _link_text(adapter, *f.url, cache);
  });

  std::vector<std::string> chunks;
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& [name, text] = results[i];
    if (fetches[i].attachment) {
      if (!text.empty()) chunks.push_back("### FILE: " + name + "\n" + text);
    } else if (usable(text)) {
      chunks.push_back("### LINK: " + name + "\n" + cut_text(text, content::MAX_TEXT_PER_ITEM));
    }
  }

  if (chunks.empty() && adapter) {
    if (job) job->step("Looking through the class files\u2026");
    std::vector<Attachment> materials;
    try {
      materials = adapter->course_materials(a.course_id, a.title);
    } catch (const std::exception&) {  // no class files to fall back on
    }
    if (materials.size() > MATERIALS_READ) materials.resize(MATERIALS_READ);
    auto texts = parallel_map(materials, MATERIALS_READ,
                              [&](const Attachment& m) {
                                return _attachment_text(a, adapter, m, "course", cache, reread_failed);
                              });
    for (const auto& [name, text] : texts) {
      if (chunks.size() >= MATERIAL_CHUNKS_KEPT) break;
      if (usable(text)) chunks.push_back("### COURSE MATERIAL: " + name + "\n" + text);
    }
  }

  std::string joined;
  for (const auto& chunk : chunks) joined += (joined.empty() ? "" : "\n\n") + chunk;
  ctx.db.update_fields(a.id, Json{{"content_text", joined}});
  a.content_text = std::move(joined);
  return a;
}

Assignment with_material(Assignment a, const Json& settings, const Context& ctx, Job& job) {
  if (!a.content_text.empty()) return a;
  job.step("Finding the material for this assignment\u2026");
  auto adapter = adapter_for(settings, a, ctx);
  Assignment out = enrich(std::move(a), adapter.get(), ctx, &job);
  prune_text_cache(settings, ctx);
  return out;
}

}  // namespace quillmere::sync
