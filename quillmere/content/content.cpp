#include "quillmere/content/content.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "quillmere/content/documents.h"
#include "quillmere/base/crypto.h"
#include "quillmere/base/errors.h"
#include "quillmere/base/files.h"
#include "quillmere/base/text.h"

namespace quillmere::content {
using quillmere::base::Json;
using quillmere::base::ascii_lower;
using quillmere::base::cut_text;
using quillmere::base::read_file;
using quillmere::base::sha1_hex;
using quillmere::base::valid_utf8;
using quillmere::base::write_file_atomic;
namespace {

using namespace std::string_view_literals;

// The long dashes, in the order they are replaced.
constexpr std::array<std::string_view, 6> LONG_DASHES = {
    "\u2014"sv, "\u2013"sv, "\u2015"sv, "\u2012"sv, "\u2E3A"sv, "\u2E3B"sv,
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos);
  s = std::move(out);
}

// The bytes as UTF-8 with every byte that is not part of a well-formed
// sequence dropped.
std::string decode_utf8(std::string_view data) { return valid_utf8(data, ""); }

// Multi-byte characters that count as white space or line boundaries.
constexpr std::array<std::string_view, 8> WIDE_SPACES = {
    "\u0085"sv, "\u00A0"sv, "\u1680"sv, "\u2028"sv, "\u2029"sv, "\u202F"sv, "\u205F"sv, "\u3000"sv,
};
constexpr std::array<std::string_view, 3> WIDE_LINE_BREAKS = {"\u0085"sv, "\u2028"sv, "\u2029"sv};

bool starts_with_any(std::string_view s, size_t i, const auto& set, size_t& len) {
  for (std::string_view w : set) {
    if (s.substr(i, w.size()) == w) {
      len = w.size();
      return true;
    }
  }
  return false;
}

// Length of the white-space character at s[i], or 0.
size_t space_length(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) return 1;
  if (b < 0x80) return 0;
  // U+2000 to U+200A: E2 80 80..8A.
  if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x8A)
    return 3;
  size_t len = 0;
  return starts_with_any(s, i, WIDE_SPACES, len) ? len : 0;
}

// Length of the line boundary at s[i], or 0.
size_t line_break_length(std::string_view s, size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b == '\n' || b == '\r' || b == '\v' || b == '\f' || (b >= 0x1C && b <= 0x1E)) return 1;
  size_t len = 0;
  return starts_with_any(s, i, WIDE_LINE_BREAKS, len) ? len : 0;
}

std::string_view trim_spaces(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = space_length(s, start);
    if (n == 0) break;
    start += n;
  }
  s.remove_prefix(start);
  // Trailing: walk forward and remember where the last non-space ended. A
  // non-space is stepped over a byte at a time: no space starts with a
  // continuation byte, so the walk cannot stop inside a character.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = space_length(s, i);
    if (n == 0) {
      n = 1;
      end = i + 1;
    }
    i += n;
  }
  return s.substr(0, end);
}

// --- html ---

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_BLOCKQUOTE:
      return true;
    default:
      return false;
  }
}

struct GumboOutputDeleter {
  const GumboOptions* options;
  void operator()(GumboOutput* out) const { gumbo_destroy_output(options, out); }
};

// Text content of the tree with the block breaks, walked with an explicit
// stack: pages nest deeper than a thread's stack allows recursion to go.
std::string tree_text(const GumboNode* document) {
  std::string out;
  struct Step {
    const GumboNode* node;
    bool closing;
  };
  std::vector<Step> todo{{document, false}};
  auto push_children = [&](const GumboVector& children) {
    for (unsigned i = children.length; i-- > 0;)
      todo.push_back({static_cast<const GumboNode*>(children.data[i]), false});
  };
  while (!todo.empty()) {
    Step step = todo.back();
    todo.pop_back();
    if (step.closing) {
      out += '\n';
      continue;
    }
    const GumboNode* node = step.node;
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        push_children(node->v.document.children);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT) break;
        if (tag == GUMBO_TAG_BR) {
          out += '\n';
          break;
        }
        if (is_block(tag)) {
          out += '\n';
          todo.push_back({node, true});
        }
        push_children(node->v.element.children);
        break;
      }
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        out += node->v.text.text;
        break;
      case GUMBO_NODE_COMMENT:
        break;
    }
  }
  return out;
}

GumboOptions parse_options() {
  GumboOptions options = kGumboDefaultOptions;
  // Recording parse errors copies the open-element stack for each one, which
  // costs memory quadratic in the nesting depth of broken pages.
  options.max_errors = 0;
  return options;
}

std::unique_ptr<GumboOutput, GumboOutputDeleter> parse_html(const GumboOptions& options, std::string_view html) {
  return std::unique_ptr<GumboOutput, GumboOutputDeleter>(
      gumbo_parse_with_options(&options, html.data(), html.size()), GumboOutputDeleter{&options});
}

// Calls `visit` with each element under `root` in document order until it
// returns false. An explicit stack: no nesting depth can exhaust a thread's.
template <class Visit>
void each_element(const GumboNode* root, Visit visit) {
  std::vector<const GumboNode*> todo{root};
  // Children are pushed last to first so that they come out in order.
  auto push_children = [&](const GumboVector& children) {
    for (unsigned i = children.length; i-- > 0;) todo.push_back(static_cast<const GumboNode*>(children.data[i]));
  };
  while (!todo.empty()) {
    const GumboNode* node = todo.back();
    todo.pop_back();
    if (node->type == GUMBO_NODE_DOCUMENT) {
      push_children(node->v.document.children);
    } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      if (!visit(node->v.element)) return;
      push_children(node->v.element.children);
    }
  }
}

// An address as a browser reads it from an attribute: tabs and line breaks
// dropped, blanks around it trimmed.
std::string clean_address(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  auto blank = [](char c) { return c == ' ' || c == '\f'; };
  size_t start = 0, end = out.size();
  while (start < end && blank(out[start])) ++start;
  while (end > start && blank(out[end - 1])) --end;
  return out.substr(start, end - start);
}

// Every "<" up to the next ">" becomes a blank.
std::string strip_tags(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  size_t pos = 0;
  while (pos < html.size()) {
    size_t open = html.find('<', pos);
    size_t close = open == std::string_view::npos ? open : html.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(html.substr(pos, open - pos));
    out += ' ';
    pos = close + 1;
  }
  out.append(html.substr(pos));
  return out;
}

// --- fetching ---

// The last path segment of a URL, without query or fragment.
std::string url_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

std::string dedash(std::string_view text) {
  std::string out(text);
  for (std::string_view dash : LONG_DASHES) {
    if (out.find(dash) == std::string::npos) continue;
    std::string spaced(1, ' ');
    spaced.append(dash).push_back(' ');
    replace_all(out, spaced, " - ");
    replace_all(out, dash, "-");
  }
  return out;
}

Json dedash_deep(const Json& value) {
  if (value.is_string()) return dedash(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(dedash_deep(item));
    return out;
  }
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) out[key] = dedash_deep(item);
    return out;
  }
  return value;
}

std::string normalize(std::string_view text) {
  std::string s = decode_utf8(text);
  replace_all(s, "\u00A0", " ");
  s = dedash(s);

  // Runs of blanks, tabs, carriage returns, form feeds and vertical tabs: one blank.
  std::string squeezed;
  squeezed.reserve(s.size());
  for (char c : s) {
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    if (!blank) {
      squeezed += c;
    } else if (squeezed.empty() || squeezed.back() != ' ') {
      squeezed += ' ';
    }
  }

  // Lines trimmed and rejoined with line feeds; three or more line feeds become two.
  std::string out;
  out.reserve(squeezed.size());
  std::string_view all(squeezed);
  size_t line_start = 0, newlines = 0;
  auto add_line = [&](std::string_view line) {
    line = trim_spaces(line);
    if (line.empty()) return;
    if (!out.empty()) out.append(std::min<size_t>(newlines, 2), '\n');
    newlines = 0;
    out.append(line);
  };
  for (size_t i = 0; i < all.size();) {
    size_t n = line_break_length(all, i);
    if (n == 0) {
      ++i;
      continue;
    }
    add_line(all.substr(line_start, i - line_start));
    ++newlines;
    i += n;
    line_start = i;
  }
  add_line(all.substr(line_start));
  return out;
}

std::string html_to_text(std::string_view html) {
  if (html.empty()) return "";
  const GumboOptions options = parse_options();
  std::string text;
  try {
    auto tree = parse_html(options, html);
    text = tree && tree->document ? tree_text(tree->document) : strip_tags(html);
  } catch (const std::bad_alloc&) {  // too big to walk as a tree: the tag strip needs far less
    text = strip_tags(html);
  }
  return normalize(text);
}

std::vector<std::string> html_links(std::string_view html) {
  std::vector<std::string> links;
  if (html.empty()) return links;
  const GumboOptions options = parse_options();
  try {
    auto tree = parse_html(options, html);
    if (!tree || !tree->document) return links;
    each_element(tree->document, [&](const GumboElement& element) {
      if (const GumboAttribute* href = gumbo_get_attribute(&element.attributes, "href")) {
        std::string link = clean_address(href->value);
        if (!link.empty()) links.push_back(std::move(link));
      }
      return true;
    });
  } catch (const std::bad_alloc&) {  // markup too big to hold as a tree: the links found so far are kept
  }
  return links;
}

std::string extract_text(std::string_view data, std::string_view content_type, std::string_view filename) {
  const std::string type = ascii_lower(content_type);
  const std::string name = ascii_lower(filename);
  auto named = [&](std::initializer_list<std::string_view> endings) {
    return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
  };
  try {
    if (contains(type, "pdf") || named({".pdf"}) || data.starts_with("%PDF-")) return pdf_text(data);
    if (contains(type, "wordprocessingml") || named({".docx"})) return docx_text(data);
    if (contains(type, "presentationml") || named({".pptx"})) return pptx_text(data);
    if (contains(type, "html") || named({".html", ".htm"})) return html_to_text(decode_utf8(data));
    if (type.starts_with("text/") || named({".txt", ".md", ".csv", ".rtf"}) || contains(type, "json"))
      return normalize(data);  // normalize drops undecodable bytes itself
    return "";
  } catch (const std::exception& e) {  // any reader failure becomes the note the caller keeps
    return "[could not read " + std::string(filename.empty() ? "file" : filename) + ": " + e.what() + "]";
  }
}

std::optional<std::string> TextCache::get(const std::string& key) const {
  const std::filesystem::path file = folder_ / (sha1_hex(key) + ".txt");
  auto text = read_file(file);
  if (text) mark_used(file);
  return text;
}

void TextCache::put(const std::string& key, const std::string& text) const {
  try {
    std::filesystem::create_directories(folder_);
    const std::filesystem::path file = folder_ / (sha1_hex(key) + ".txt");
    write_file_atomic(file, text);
    mark_used(file);
  } catch (const std::system_error&) {  // the cache only saves work: an unwritable one costs a fetch next time
  } catch (const base::DiskFullError&) {  // likewise when the disk is full
  }
}

void TextCache::mark_used(const std::filesystem::path& file) const {
  // Times come from the program's clock so that "recently" means the same
  // for every entry, whoever wrote it.
  const auto when = std::chrono::file_clock::from_sys(clock_->now());
  std::error_code ec;  // an entry whose time cannot be set is only pruned a little early
  std::filesystem::last_write_time(file, std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(when),
                                   ec);
}

size_t TextCache::prune(std::uintmax_t max_bytes) const {
  struct Entry {
    std::filesystem::file_time_type used;
    std::filesystem::path path;
    std::uintmax_t size;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  // Entries may come and go while this runs (other jobs read and write the
  // cache): one that cannot be looked at or removed is passed over.
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != ".txt") continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const std::uintmax_t size = it->file_size(entry_ec);
    if (entry_ec) continue;
    const auto used = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    entries.push_back({used, path, size});
    total += size;
  }
  if (total <= max_bytes) return 0;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used != b.used ? a.used < b.used : a.path < b.path;
  });
  size_t removed = 0;
  for (const auto& e : entries) {
    if (total <= max_bytes) break;
    std::error_code remove_ec;
    if (std::filesystem::remove(e.path, remove_ec)) ++removed;
    if (!remove_ec) total -= e.size;
  }
  return removed;
}

std::string link_cache_key(const std::string& url) { return "url:" + url; }

namespace {

// Links may reach this machine and its network only when the tests that serve
// them from 127.0.0.1 say so, once, at start.
const bool ALLOW_PRIVATE_LINKS = [] {
  const char* v = std::getenv("QUILLMERE_ALLOW_PRIVATE_LINKS");
  return v && std::string_view(v) == "1";
}();

// Path segments (lower case) that single sign-on and sign-in pages live at.
bool is_sign_in_segment(std::string_view segment) {
  for (std::string_view start : {"login", "signin", "sign-in", "sign_in", "log-in", "log_in", "logon", "servicelogin"})
    if (segment.starts_with(start)) return true;
  for (std::string_view whole : {"sso", "saml", "saml2", "adfs", "authorize", "cas"})
    if (segment == whole) return true;
  return false;
}

bool is_sign_in_path(std::string_view url) {
  std::string u = ascii_lower(url);
  std::string_view rest(u);
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  size_t path_start = rest.find('/');
  if (path_start == std::string_view::npos) return false;
  std::string_view path = rest.substr(path_start, rest.find_first_of("?#", path_start) - path_start);
  while (!path.empty()) {
    path.remove_prefix(1);
    size_t slash = path.find('/');
    if (is_sign_in_segment(path.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return false;
}

// An <input type="password"> anywhere in the document.
bool has_password_field(std::string_view html) {
  const GumboOptions options = parse_options();
  auto tree = parse_html(options, html);
  if (!tree || !tree->document) return false;
  bool found = false;
  each_element(tree->document, [&](const GumboElement& element) {
    if (element.tag == GUMBO_TAG_INPUT) {
      const GumboAttribute* type = gumbo_get_attribute(&element.attributes, "type");
      found = type && ascii_lower(base::trim(type->value)) == "password";
    }
    return !found;
  });
  return found;
}

}  // namespace

bool is_sign_in_page(std::string_view requested_url, std::string_view final_url, std::string_view body,
                     std::string_view content_type) {
  if (!final_url.empty() && final_url != requested_url && is_sign_in_path(final_url)) return true;
  const std::string type = ascii_lower(content_type);
  const bool html = contains(type, "html") || (type.empty() && contains(ascii_lower(body.substr(0, 1024)), "<html"));
  // Most pages never mention a password: only those are parsed.
  if (!html || !contains(ascii_lower(body), "password")) return false;
  try {
    return has_password_field(body);
  } catch (const std::bad_alloc&) {  // too big to parse: taken as the material it claims to be
    return false;
  }
}

std::string link_answer_text(const std::string& url, const platform::HttpResponse& answer, const TextCache& cache) {
  // Error pages and sign-in forms say nothing about the work; kept, they
  // would stand in for the real page for good.
  if (answer.status < 200 || answer.status > 299) return "[skipped " + url + ": HTTP " + std::to_string(answer.status) + "]";
  if (is_sign_in_page(url, answer.url, answer.body, answer.content_type())) return "[skipped " + url + ": sign-in page]";
  std::string text = cut_text(extract_text(answer.body, answer.content_type(), url_file_name(url)), MAX_TEXT_PER_ITEM);
  cache.put(link_cache_key(url), text);
  return text;
}

std::string fetch_url_text(const std::string& url, const TextCache& cache,
                           const std::optional<platform::HttpHeaders>& headers) {
  if (auto hit = cache.get(link_cache_key(url))) return *hit;

  try {
    platform::HttpRequest request;
    request.url = url;
    request.headers = headers ? *headers : platform::HttpHeaders{{"User-Agent", "Quillmere/0.1"}};
    request.follow_redirects = true;
    request.connect_timeout = std::chrono::seconds(45);
    request.timeout = std::chrono::seconds(45);
    request.max_body_bytes = MAX_DOWNLOAD_BYTES;
    // A link from a feed must not read the student's own machine or network.
    request.public_only = !ALLOW_PRIVATE_LINKS;
    bool media = false;
    std::optional<std::uint64_t> declared_too_large;
    request.on_head = [&](const platform::HttpResponse& head) {
      std::string type = ascii_lower(head.content_type());
      if (contains(type, "video/") || contains(type, "audio/") || contains(type, "image/")) {
        media = true;
        return false;
      }
      if (head.content_length && *head.content_length > MAX_DOWNLOAD_BYTES) {
        declared_too_large = head.content_length;
        return false;
      }
      return true;
    };

    platform::HttpResult result = platform::http_send(request);
    if (!result && result.failure().kind == platform::HttpFailure::Kind::private_address)
      return "[skipped " + url + ": private address]";
    if (!result) return "[could not fetch " + url + ": " + result.failure().message + "]";
    if (media) return "";
    if (declared_too_large)
      return "[skipped " + url + ": " + std::to_string(*declared_too_large / 1000000) + " MB is too large]";
    if (result->cap_hit) return "[skipped " + url + ": too large]";
    return link_answer_text(url, result.response(), cache);
  } catch (const std::exception& e) {  // a failure anywhere in the fetch is the link's note, not the caller's problem
    return "[could not fetch " + url + ": " + e.what() + "]";
  }
}

bool is_skippable_link(std::string_view url) {
  const std::string u = ascii_lower(url);
  static constexpr std::array<std::string_view, 8> MEDIA_ENDINGS = {".mp4", ".mp3", ".mov", ".zip",
                                                                    ".png", ".jpg", ".jpeg", ".gif"};
  for (std::string_view e : MEDIA_ENDINGS)
    if (u.ends_with(e)) return true;

  // The host and path of the address, without scheme, credentials or port.
  std::string_view rest(u);
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  size_t host_end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, host_end);
  std::string_view path = host_end == std::string_view::npos ? "" : rest.substr(host_end);
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  auto on = [&](std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
  };
  if (on("youtu.be")) return true;
  return on("youtube.com") && (path == "/watch" || path.starts_with("/watch?") || path.starts_with("/watch/"));
}

}  // namespace quillmere::content
