// Conversion of presentations the reader cannot read itself (legacy binary
// PowerPoint, OpenDocument) to .pptx by LibreOffice, run headless with a
// fresh profile in a private temporary folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "util/error.h"
#include "util/files.h"

namespace talvorin {

class ChildRegistry;

// The LibreOffice program found on PATH ("soffice"), or empty text.
std::string FindOfficeProgram();

// Whom a conversion's office program answers to while it runs: the registry
// that lists it and its private folder, so that the program's termination
// paths stop it and remove the folder. May be null.
struct OfficeWatch {
  OfficeWatch() = default;
  explicit OfficeWatch(ChildRegistry* registry) : children(registry) {}

  ChildRegistry* children = nullptr;
};

// A private folder "convert-XXXXXX" made in the work folder `work`
// (through its descriptor), removed with everything in it when the object
// dies; listed in `children` (when not null) meanwhile.
class PrivateTempFolder {
 public:
  explicit PrivateTempFolder(const FolderRef& work,
                             ChildRegistry* children = nullptr);  // throws talvorin::Error
  ~PrivateTempFolder();
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  // Its path, for messages and for other processes of this program.
  const std::string& path() const { return path_; }
  // A path through the folder's own descriptor ("/proc/self/fd/N"), for
  // this process's own files in it.
  std::string inside() const;
  FolderRef ref() const { return FolderRef{in_use_.get(), path_}; }

 private:
  void Remove() noexcept;
  // Its path through the work folder's descriptor, as it was made; the
  // plain path only when no copy of that descriptor could be had.
  std::string ThroughWork() const;

  std::string path_;
  std::string name_;  // in the work folder
  Fd work_;           // the work folder
  Fd in_use_;  // a shared lock on the folder: a run's clean-up passes it over
  ChildRegistry* children_ = nullptr;
  std::size_t ticket_ = 0;
};

// The office program ran to its end and gave no result: the same input
// gives the same answer again, so the reason may be remembered.
class ConversionRefused : public Error {
 public:
  using Error::Error;
};

// One conversion; the .pptx lives as long as the object.
class OfficeConversion {
 public:
  // `write_input(path)` must create the file to convert at `path`, whose
  // name ends in `extension` ("ppt", "odp", "fodp"), so the office program's
  // own type detection sees a neutral name; it lives in a private folder in
  // the work folder `work`. Throws ConversionRefused when the office program ends
  // without a result, talvorin::Error(reason) when it cannot be run or takes
  // longer than `time_limit`.
  OfficeConversion(const std::string& office_program, const FolderRef& work,
                   const std::function<void(const std::string&)>& write_input,
                   const std::string& extension,
                   std::chrono::seconds time_limit = std::chrono::seconds(120),
                   OfficeWatch watch = {});

  const std::string& pptx_path() const { return pptx_path_; }
  // False when the office program ran with the network this process has
  // (no network namespace could be made); its profile then sends every
  // proxied request to a closed local port.
  bool network_isolated() const { return network_isolated_; }

 private:
  PrivateTempFolder folder_;
  std::string pptx_path_;
  bool network_isolated_ = true;
};

// Many conversions with one start of the office program, which costs far
// more than converting one small file. Inputs the office program cannot
// convert simply have no result here: converted one by one they give their
// own reasons.
class OfficeBatch {
 public:
  struct Item {
    std::string key;  // names the result for Find()
    std::function<void(const std::string&)> write_input;  // as for OfficeConversion
    std::string extension;
  };
  // Throws talvorin::Error when the private folder (in `work`) or an
  // input cannot be made. A batch that fails or takes longer than
  // `time_limit` (plus `per_item` for each item) gives no results.
  OfficeBatch(const std::string& office_program, const FolderRef& work,
              const std::vector<Item>& items,
              std::chrono::seconds time_limit = std::chrono::seconds(120),
              std::chrono::seconds per_item = std::chrono::seconds(30), OfficeWatch watch = {});

  // The .pptx made for `key`, or empty text; it lives as long as the object.
  std::string Find(const std::string& key) const;
  std::size_t size() const { return converted_.size(); }
  // As OfficeConversion::network_isolated().
  bool network_isolated() const { return network_isolated_; }

 private:
  PrivateTempFolder folder_;
  bool network_isolated_ = true;
  std::unordered_map<std::string, std::string> converted_;
};

// What identifies a file's content for a kept conversion: device, inode,
// size, and the times of its last change, as text.
std::string FileIdentity(const struct stat& st);

// Conversions kept in a folder: a batch's jobs find there the legacy files
// its one LibreOffice start converted for all of them (and a test run shares
// them between its many processes). Entries are named by FileIdentity():
// "<id>.pptx" for a result, "<id>.refused" for the reason of a
// ConversionRefused. Keeping never fails: a conversion that cannot be kept
// is simply made again next time.
class OfficeCache {
 public:
  // The folder when `folder` is an absolute path to a folder of this user
  // that others cannot write to; else none.
  static std::optional<OfficeCache> At(const std::string& folder);

  const std::string& folder() const { return folder_; }
  struct Entry {
    std::string pptx;     // the kept result, or
    std::string refusal;  // the reason it was refused
  };
  std::optional<Entry> Find(const std::string& identity) const;
  void KeepResult(const std::string& identity, const std::string& pptx_path) const;
  void KeepRefusal(const std::string& identity, const std::string& reason) const;

 private:
  explicit OfficeCache(std::string folder) : folder_(std::move(folder)) {}
  void Keep(const std::string& name, std::string_view bytes) const;

  std::string folder_;
};

// The kept conversions every read of a legacy file in this process looks in
// and adds to (none unless set): a batch's job sets them from its argument
// as it starts, the test programs for their whole run.
const std::optional<OfficeCache>& KeptConversions();
void KeepConversionsIn(std::optional<OfficeCache> cache);

}  // namespace talvorin
