// The script actions of the action table (zcx_actions.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file_exists.h"
#include "base/install_paths.h"
#include "base/json_writer.h"
#include "base/resolve_path.h"
#include "base/strview.h"
#include "config/atomic_file.h"
#include "httpapi/zcx_actions.h"
#include "httpapi/zcx_log.h"
#include "httpapi/zcx_reply.h"
#include "nlohmann/json.hpp"
#include "point/category.h"
#include "point/decoder.h"
#include "point/new_kv.h"
#include "point/options.h"
#include "scripthost/debug_run.h"

namespace qv::httpapi {
namespace zcx_pipeline {
namespace {

// Save and delete turn this name into an empty category, which stands for the script directory
// itself; the test action turns it into "logging".
constexpr std::string_view kDefaultCategory = "default";
// Counted in bytes, without the "..." that Clip adds.
constexpr size_t kMaxErrorText = 1024;

// At least one character (not a line break) before ".p".
bool isValidPipelineFileName(std::string_view name) {
  // The size test comes first so that the index size - 3 can't wrap: "a.p" has size 3 and looks at
  // index 0, while ".p" stops at the size test. Slashes pass here; ScriptPath turns them down.
  return name.size() > 2 && name.ends_with(".p") && name[name.size() - 3] != '\n';
}

// A NUL is refused because unlink and chmod take C strings and would stop at it, acting on another
// path than the one checked. Empty text passes, so the caller has to test for it.
bool OneElement(std::string_view s) {
  return s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// The script file of a category (may be empty) and a file name, or none
// when either would leave the script directory.
std::optional<std::string> ScriptPath(const std::string& dir, std::string_view category,
                                      std::string_view file) {
  // An empty dir must stop here: joined below it would give "/" plus the file name, a path in the
  // root directory.
  if (dir.empty() || file.empty() || !OneElement(file) ||
      (!category.empty() && !OneElement(category))) {
    return std::nullopt;
  }
  // With dir "/d", category "web" and file "a.p" this gives "/d/web/a.p"; with an empty category
  // it gives "/d/a.p".
  std::string path = dir + "/";
  if (!category.empty()) path.append(category).append("/");
  path.append(file);
  // Both sides are cleaned only for this comparison. The caller gets the path as joined, so
  // replies and log lines keep the directory as it was configured.
  if (!base::LeadsInside(base::CleanPath(path), base::CleanPath(dir))) return std::nullopt;
  return path;
}

// One row of the script list, also used as the reply to a save. A row for a category itself has
// only category set, and a script directly in the script directory has an empty category.
struct PipelineInfo {
  std::string fileName, fileDir, content, category;
};

// All four keys are written even when their values are empty, so list rows for categories and for
// scripts have the same shape.
void WriteInfo(base::JsonWriter& w, const PipelineInfo& p) {
  w.BeginObject()
      .Key("fileName").String(p.fileName)
      .Key("fileDir").String(p.fileDir)
      .Key("content").String(p.content)
      .Key("category").String(p.category)
      .EndObject();
}

// A JSON object whose present members are texts (null counts as absent).
std::optional<std::map<std::string, std::string>> TextMembers(
    std::string_view body, std::initializer_list<std::string_view> keys) {
  // With exceptions switched off, a syntax error or an empty body comes back as a discarded value.
  // A body of plain null is accepted and leaves each key empty.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) return std::nullopt;
  std::map<std::string, std::string> out;
  for (std::string_view key : keys) {
    // Creates the entry with empty text first, so the result holds each requested key whether or
    // not the body has it.
    out[std::string(key)];
    if (!j.is_object()) continue;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    // One member of another type fails the whole body: {"fileName": 5} gives no result. Members
    // that weren't asked for are ignored.
    if (!it->is_string()) return std::nullopt;
    out[std::string(key)] = it->get<std::string>();
  }
  return out;
}

// The text is meaningful only when *ok is true; a path that fails the IsFileExists test is never
// opened.
std::string ReadAll(const std::string& path, bool* ok) {
  std::ifstream in;
  if (base::IsFileExists(path)) in.open(path, std::ios::binary);
  std::ostringstream text;
  // For an empty file this sets the fail bit of text, not of in, so an empty script still counts
  // as read, with empty content.
  if (in.is_open()) text << in.rdbuf();
  *ok = in.is_open() && !in.bad();
  return text.str();
}

void BadJSON(zcx::ZCXResponse& reply) {
  reply.SetError({400, "param.json.invalid", "body invalid json format"});
}

// A text of 1024 bytes stays whole; one of 1025 bytes is cut to 1024 and gets "...", 1027 in all.
std::string Clip(std::string_view text) {
  return text.size() <= kMaxErrorText ? std::string(text)
                                      : std::string(text.substr(0, kMaxErrorText)) + "...";
}

// {"pipeline": {category: {name: text}}, "script_name", "category", "data": [texts]}
struct TestParam {
  std::map<std::string, std::map<std::string, std::string>> scripts;
  std::string script_name, category;
  std::vector<std::string> samples;
};

// Returns false only for a member of another type. An absent or null member leaves *out as it was,
// which for a fresh TestParam means empty.
bool TextOf(const nlohmann::json& j, const char* key, std::string* out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

std::optional<TestParam> ParseTestParam(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  // A null body is a test request with nothing in it, not a format error; the action then goes on
  // with the defaults.
  if (j.is_null()) return TestParam{};
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  TestParam p;
  if (!TextOf(j, "script_name", &p.script_name) || !TextOf(j, "category", &p.category)) {
    return std::nullopt;
  }
  // Absent or null data means no samples, but one element that isn't a text fails the whole
  // request.
  if (auto d = j.find("data"); d != j.end() && !d->is_null()) {
    if (!d->is_array()) return std::nullopt;
    for (const auto& v : *d) {
      if (!v.is_string()) return std::nullopt;
      p.samples.push_back(v.get<std::string>());
    }
  }
  if (auto pl = j.find("pipeline"); pl != j.end() && !pl->is_null()) {
    if (!pl->is_object()) return std::nullopt;
    for (const auto& [cat, named] : pl->items()) {
      // A category set to null is skipped, whereas a script set to null inside a category is no
      // text and fails the request below.
      if (named.is_null()) continue;
      if (!named.is_object()) return std::nullopt;
      for (const auto& [name, text] : named.items()) {
        if (!text.is_string()) return std::nullopt;
        p.scripts[cat][name] = text.get<std::string>();
      }
    }
  }
  return p;
}

// The sample points of a test: one logging point per sample, none for the
// categories without points, line protocol for the others.
absl::StatusOr<std::vector<point::PointRef>> SamplePoints(point::Category cat,
                                                          const std::vector<std::string>& data,
                                                          const std::string& name,
                                                          const zcx::Quorvel& q) {
  std::vector<point::PointRef> pts;
  // Logging samples aren't parsed: the whole sample becomes the "message" field beside the global
  // host tags, so this branch has no error to return.
  if (cat == point::Category::kLogging) {
    for (const std::string& sample : data) {
      point::KVs kvs = point::NewTags(q.Runtime.GlobalHostTags);
      kvs.Add("message", sample);
      pts.push_back(point::NewPoint(name, std::move(kvs), point::DefaultLoggingOptions()));
    }
    return pts;
  }
  // No points is a valid result here, so the script is still run, with an empty list.
  if (cat == point::Category::kExecutionLog || cat == point::Category::kLLM) return pts;
  auto dec = point::GetDecoder({point::WithDecEncoding(point::Encoding::kLineProtocol)});
  // Decoding goes on after a bad sample so that each one is logged. The caller gets the last error
  // alone, and points already decoded are dropped.
  absl::Status last;
  for (const std::string& sample : data) {
    std::vector<point::PointRef> got;
    if (absl::Status s = dec->Decode(sample, &got); !s.ok()) {
      ZcxLog()->Errorf("make point error: %s", Clip(base::ToStd(s.message())));
      last = s;
      continue;
    }
    // A sample can hold several lines of line protocol, so the number of points may differ from
    // the number of samples.
    pts.insert(pts.end(), got.begin(), got.end());
  }
  // The decoder is given back before the error check, so both ways out return it.
  point::PutDecoder(std::move(dec));
  if (!last.ok()) return last;
  return pts;
}

}  // namespace
}  // namespace zcx_pipeline

// Lists the script directory and one level of subdirectories without reading any script, so
// content stays empty. With b.p and web/a.p the rows are b.p, the category web, then a.p.
void getQuorvelPipelineAction(zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData&,
                              const zcx::Quorvel& q) {
  using namespace zcx_pipeline;
  namespace fs = std::filesystem;
  const std::string& dir = q.Runtime.PipelineDir;
  // Directory iteration has no defined order, so entries are sorted by name to keep the list
  // stable. On failure the entries may be incomplete, and the caller must test ec before using
  // them.
  auto sorted = [](const fs::path& p, std::error_code& ec) {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    return entries;
  };
  std::error_code ec;
  // An empty PipelineDir is replaced by a path expected to be absent, so it ends in the same error
  // branch as an unreadable directory.
  auto top = sorted(dir.empty() ? fs::path("/nonexistent-pipeline-dir") : fs::path(dir), ec);
  if (ec) {
    ZcxLog()->Errorf("read pipeline dir %s failed: %s", dir, ec.message());
    return reply.SetError();
  }
  std::vector<PipelineInfo> list;
  for (const auto& e : top) {
    const std::string name = e.path().filename().string();
    std::error_code type_ec;
    // symlink_status doesn't follow links, so a link to a directory is not entered; it is listed
    // only if its own name passes the script name test.
    if (e.symlink_status(type_ec).type() == fs::file_type::directory) {
      list.push_back({.category = name});
      const std::string sub = e.path().string();
      // ec is shared with the outer listing. One unreadable category fails the whole request
      // rather than giving a list with a gap.
      auto inner = sorted(e.path(), ec);
      if (ec) {
        ZcxLog()->Errorf("read pipeline dir %s failed: %s", sub, ec.message());
        return reply.SetError();
      }
      for (const auto& f : inner) {
        const std::string file = f.path().filename().string();
        // Deeper directories are skipped even when their names end in ".p", since a script path
        // has at most one category element.
        if (f.symlink_status(type_ec).type() == fs::file_type::directory) continue;
        if (isValidPipelineFileName(file)) {
          list.push_back({.fileName = file, .fileDir = sub, .category = name});
        }
      }
    } else if (isValidPipelineFileName(name)) {
      list.push_back({.fileName = name, .fileDir = dir});
    }
  }
  base::JsonWriter w;
  w.BeginArray();
  for (const auto& p : list) WriteInfo(w, p);
  w.EndArray();
  reply.SetSuccess(std::string(w.text()));
}

void getQuorvelPipelineDetailAction(zcx::Client&, zcx::ZCXResponse& reply,
                                    const zcx::ActionData& data, const zcx::Quorvel& q) {
  using namespace zcx_pipeline;
  const std::string name = data.FirstQuery("fileName");
  if (name.empty()) {
    return reply.SetError({500, "params.required", "param fileName is required"});
  }
  // The same reply serves a bad name, a bad category and an unreadable file; only the log tells
  // the last case apart.
  const ResponseError invalid{500, "param.invalid", absl::StrFormat("param %s is not valid", name)};
  // The name test runs first, so ScriptPath sees only names ending in ".p"; it then refuses
  // slashes in the name or the category.
  auto path = isValidPipelineFileName(name)
                  ? ScriptPath(q.Runtime.PipelineDir, data.FirstQuery("category"), name)
                  : std::nullopt;
  if (!path) return reply.SetError(invalid);
  bool ok = false;
  std::string text = ReadAll(*path, &ok);
  if (!ok) {
    ZcxLog()->Errorf("Read pipeline file %s failed: %s", *path, "not a readable regular file");
    return reply.SetError(invalid);
  }
  base::JsonWriter w;
  w.BeginObject().Key("path").String(*path).Key("content").String(text).EndObject();
  auto out = w.Finish();
  if (!out.ok()) return reply.SetError();
  reply.SetSuccess(*out);
}

// Makes the handler for one mode, which is copied into it. kUpdate wants the file to exist
// already; otherwise the file must not exist yet.
zcx::HandlerFunc saveQuorvelPipelineAction(PipelineSaveMode mode) {
  return [mode](zcx::Client&, zcx::ZCXResponse& reply, const zcx::ActionData& data,
                const zcx::Quorvel& q) {
    using namespace zcx_pipeline;
    auto m = TextMembers(data.Body, {"fileName", "fileDir", "content", "category"});
    if (!m) {
      ZcxLog()->Error("Json unmarshal error: body is not a script");
      return BadJSON(reply);
    }
    PipelineInfo p{(*m)["fileName"], (*m)["fileDir"], (*m)["content"], (*m)["category"]};
    // Must come before ScriptPath, or "default" would be taken for a subdirectory. The reply then
    // shows the category as empty too.
    if (p.category == kDefaultCategory) p.category.clear();
    const ResponseError bad_name{500, "param.invalid", "fileName is not valid pipeline name"};
    auto path = ScriptPath(q.Runtime.PipelineDir, p.category, p.fileName);
    if (!path) return reply.SetError(bad_name);
    // Only an update insists on content; a new script may be created empty.
    if (mode == PipelineSaveMode::kUpdate) {
      if (p.content.empty()) {
        return reply.SetError({500, "param.invalid", "'content' should not be empty"});
      }
      if (!base::IsFileExists(*path)) {
        return reply.SetError({500, "file.not.exist", "file not exist"});
      }
    } else if (base::IsFileExists(*path)) {
      return reply.SetError({500, "param.invalid.duplicate",
                             absl::StrFormat("current name '%s' is duplicate", p.fileName)});
    }
    // Checked after the existence tests, which decides the error given: updating an absent "a.txt"
    // reports file.not.exist, while creating it reports an invalid name. It still comes before
    // anything is written.
    if (!isValidPipelineFileName(p.fileName)) return reply.SetError(bad_name);
    // Scripts are read by the agent, which may run as another user than the
    // upgrader writing them.
    absl::Status s = config::WriteFileAtomic(*path, p.content);
    // 0644 lets the owner write and everyone read. The mode is set on the final path, so this has
    // to follow the write.
    if (s.ok() && ::chmod(path->c_str(), 0644) != 0) {
      s = absl::InternalError(std::strerror(errno));
    }
    if (!s.ok()) {
      ZcxLog()->Errorf("Write pipeline file %s failed: %s", *path, base::ToStd(s.message()));
      return reply.SetError();
    }
    // The fileDir sent by the client plays no part in the path. The reply carries the configured
    // directory, without the category.
    p.fileDir = q.Runtime.PipelineDir;
    base::JsonWriter w;
    WriteInfo(w, p);
    auto out = w.Finish();
    if (!out.ok()) return reply.SetError();
    reply.SetSuccess(*out);
  };
}

void deleteQuorvelPipelineAction(zcx::Client&, zcx::ZCXResponse& reply,
                                 const zcx::ActionData& data, const zcx::Quorvel& q) {
  using namespace zcx_pipeline;
  auto m = TextMembers(data.Body, {"category", "fileName"});
  if (!m) return BadJSON(reply);
  std::string category = (*m)["category"];
  if (category == kDefaultCategory) category.clear();
  auto path = ScriptPath(q.Runtime.PipelineDir, category, (*m)["fileName"]);
  // A path that ScriptPath refuses and a file that isn't there get the same reply.
  if (!path || !base::IsFileExists(*path)) {
    return reply.SetError({400, "file.path.invalid", "The file to be deleted is not existed!"});
  }
  // Removes the file alone; a category directory that becomes empty stays and is still listed.
  if (::unlink(path->c_str()) != 0) {
    ZcxLog()->Errorf("Delete pipeline file [%s] failed, %s", *path, std::strerror(errno));
    return reply.SetError({500, "file.delete.failed", "Fail to delete conf file"});
  }
  reply.SetSuccess();
}

// Compiles and runs scripts taken from the request body against the samples in it; neither is
// stored in the script directory.
void testQuorvelPipelineAction(zcx::Client&, zcx::ZCXResponse& reply,
                               const zcx::ActionData& data, const zcx::Quorvel& q) {
  using namespace zcx_pipeline;
  auto param = ParseTestParam(data.Body);
  if (!param) return BadJSON(reply);
  // These names refer into param, so the changes below are made in place.
  auto& [scripts, script_name, category, samples] = *param;
  if (category.empty() || category == kDefaultCategory) category = "logging";
  // Keeps the scripts in step with the category renamed above: scripts sent under "default" are
  // found under "logging", replacing any sent there. Inserting into a std::map leaves d valid, so
  // it can still be erased.
  if (auto d = scripts.find(std::string(kDefaultCategory)); d != scripts.end()) {
    scripts["logging"] = std::move(d->second);
    scripts.erase(d);
  }
  // Exactly kMaxTestSamples is accepted. The limit is tested before any compiling or decoding is
  // done.
  if (samples.size() > kMaxTestSamples) {
    return reply.SetError({500, "400", absl::StrFormat("invalid sample: more than %d samples",
                                                       kMaxTestSamples)});
  }
  const point::Category cat = point::CatString(category);
  // The index creates an empty script set when the request has none for this category, leaving it
  // to the compiler to report that.
  scripthost::DebugScript compiled =
      scripthost::CompileDebugScript(cat, scripts[category], script_name);
  if (compiled.error) {
    return reply.SetError(
        {500, "400", absl::StrCat("pipeline parse error: ", compiled.error->Error())});
  }
  // Past this check a compiled script is held, so each way out below has to call Cleanup first.
  if (!compiled.script) return reply.SetError({500, "400", "pipeline is not valid"});
  auto pts = SamplePoints(cat, samples, script_name, q);
  if (!pts.ok()) {
    compiled.script->Cleanup();
    return reply.SetError(
        {500, "400", absl::StrCat("invalid sample: ", Clip(base::ToStd(pts.status().message())))});
  }
  // Compiling took the bare script_name, while the run gets it with ".p" added.
  auto results = scripthost::RunDebugScript(*compiled.script, cat, *pts, script_name + ".p");
  // The results are encoded after this call, so they must not depend on the compiled script.
  compiled.script->Cleanup();
  auto out = scripthost::PipelineResultsJSON(results);
  if (!out.ok()) {
    ZcxLog()->Errorf("marshal test results failed: %s", base::ToStd(out.status().message()));
    return reply.SetError();
  }
  reply.SetSuccess(*out == "null" ? "" : *out);
}

}  // namespace qv::httpapi
