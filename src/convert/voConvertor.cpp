#include "convert/voConvertor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "batch/voBatch.h"
#include "core/voProject.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/text.h"

std::atomic<std::int32_t> LiveWorkers{0};

namespace {
// The longest file name (one path component) the file systems of this platform take.
constexpr std::size_t kMaxFileNameBytes = 255;
}  // namespace

namespace {

// The converter class of the running project; a chain cannot be built without it.
TvoConverterClass ConverterClass() {
  if (!voProject || !voProject->FConverterClass) throw platform::Exception("No converter class is set");
  return voProject->FConverterClass;
}

// Length of the scheme of an address ("http" in http://host/...), including its
// ":", or 0 when Source is not an address. A scheme is a letter followed by
// letters, digits, "+", "-" or "."; it must be followed by "//", since ":" is an
// ordinary character of file names on this platform.
std::size_t SchemeLength(std::string_view Source) {
  if (Source.empty() || !std::isalpha(static_cast<unsigned char>(Source[0]))) return 0;
  std::size_t i = 1;
  while (i < Source.size()) {
    const auto c = static_cast<unsigned char>(Source[i]);
    if (std::isalnum(c) || c == '+' || c == '-' || c == '.') {
      ++i;
      continue;
    }
    break;
  }
  if (Source.substr(i, 3) != "://") return 0;
  return i + 1;
}

}  // namespace

std::string voAddressFileName(const std::string& Source) {
  const std::size_t n = SchemeLength(Source);
  if (n == 0) return {};
  std::string name = Source.substr(n);
  for (char& c : name) {
    if (c == '/' || c == ':') c = '_';
  }
  return name;
}

TvoConvertor::TvoConvertor(std::shared_ptr<TvoBatch> Batch, std::int32_t ThreadsCount, TvoNodeEvent OnNode)
    : TvoWorkBase(Batch, ThreadsCount, OnNode), FThreadsCount(ThreadsCount), FOnNode(std::move(OnNode)) {
  if (ThreadsCount > 1) FNextWorker = ConverterClass()(Batch, ThreadsCount - 1, FOnNode);
}

TvoConvertor::~TvoConvertor() = default;

std::shared_ptr<TvoConvertor> TvoConvertor::CreateWorkers(std::shared_ptr<TvoBatch> Batch, const std::string& Target,
                                                          TvoNodeEvent OnNode) {
  Batch->TargetDir = TvoBatch::NormalizePath(Target);
  std::int32_t count = voProject ? voProject->ThreadsCount() : 1;
  if (count > kMaxWorkers) count = kMaxWorkers;
  return ConverterClass()(std::move(Batch), count, std::move(OnNode));
}

std::int32_t TvoConvertor::ChainLength() const {
  std::int32_t n = 0;
  for (const TvoConvertor* w = this; w; w = w->FNextWorker.get()) ++n;
  return n;
}

void TvoConvertor::SetOnFinish(TvoEvent Handler) {
  for (TvoConvertor* w = this; w; w = w->FNextWorker.get()) {
    std::lock_guard lock(w->FOnFinishLock);
    w->FOnFinish = Handler;
  }
}

TvoEvent TvoConvertor::OnFinish() const {
  std::lock_guard lock(FOnFinishLock);
  return FOnFinish;
}

void TvoConvertor::StartChain() {
  for (TvoConvertor* w = this; w; w = w->FNextWorker.get()) w->start();
}

void TvoConvertor::StopChain() {
  if (FNextWorker) {
    try {
      FNextWorker->StopChain();
      while (!FNextWorker->terminated()) platform::sleep_ms(1);
    } catch (...) {
    }
  }
  terminate();
}

void TvoConvertor::Convert(TvoBatch*, TvoNode*) {}

std::string TvoConvertor::AdjustTarget(const std::string& Path) { return Path; }

std::string TvoConvertor::AppExeName() { return {}; }

bool TvoConvertor::HasMacros() { return true; }

void TvoConvertor::ProcessNode() {
  if (FNode->Status == TvoNode::Running) Convert(FBatch.get(), FNode);
  if (FOnNode) FOnNode(FBatch.get(), FNode);
}

void TvoConvertor::on_end() noexcept {
  try {
    if (TvoEvent handler = OnFinish()) platform::Thread::synchronize(handler);
  } catch (...) {
    // The end of a worker goes on whatever its handler does.
  }
  FBatch->LockList();
  LiveWorkers.fetch_sub(1);
  FBatch->UnlockList();
}

std::string TvoConvertor::PlannedTarget(TvoBatch* Batch, TvoNode* Node) {
  namespace path = platform::path;
  const std::string& source = Node->SourceFile;

  // 1-2. The name below the target folder.
  std::string name = voAddressFileName(source);
  if (name.empty()) {
    if (voProject->KeepTargetSubdirs() && !Batch->SourceDir.empty() &&
        source.size() > Batch->SourceDir.size() && source.compare(0, Batch->SourceDir.size(), Batch->SourceDir) == 0) {
      // The path relative to the source folder: its subfolders are rebuilt under
      // the target folder.
      name = source.substr(Batch->SourceDir.size());
    } else {
      name = path::file_name_part(source);
    }
  }

  // 3-5. Target folder, name, target extension, last adjustment.
  std::string target = Batch->TargetDir.empty() ? name : path::include_trailing_delim(Batch->TargetDir) + name;
  if (!voProject->FTargetExt.empty()) target = path::change_extension(target, voProject->FTargetExt);
  target = AdjustTarget(target);

  // 6. The target's folder, created when missing; when that fails, the entry fails
  // (and is counted once, by the caller).
  const std::string dir = path::folder_part(target);
  if (!dir.empty() && !path::dir_exists(dir) && !path::make_dirs(dir))
    throw platform::Exception("CreateDir Failed: " + dir);
  return target;
}

std::string TvoConvertor::OtherName(const std::string& Target, std::int32_t N) {
  namespace path = platform::path;
  std::string prefix = "-" + voProject->FProductId + "-";
  if (N > 1) prefix += std::to_string(N) + "-";
  return path::folder_part(Target) + prefix + path::file_name_part(Target);
}

std::string TvoConvertor::StagingName(const std::string& Target) {
  static std::atomic<unsigned> counter{0};
  char mark[40];
  std::snprintf(mark, sizeof mark, ".~tbx%x.%x~", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
  // The target's name follows the mark, cut so that the whole stays a legal name
  // however long the target's is (whole UTF-8 characters only).
  std::string name = platform::path::file_name_part(Target);
  const std::size_t room = kMaxFileNameBytes - std::strlen(mark);
  if (name.size() > room) {
    name.resize(room);
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0) name.pop_back();
  }
  return platform::path::folder_part(Target) + mark + name;
}

std::string TvoConvertor::TargetFileName(TvoBatch* Batch, TvoNode* Node) {
  const std::string target = PlannedTarget(Batch, Node);

  // 7-8. An existing target: replace it, skip the entry, or take another name.
  if (!platform::path::file_exists(target)) return target;
  switch (voProject->IsOverwrite()) {
    case 9:
      if (Batch->TargetClaimed(target)) return target;  // written by this run: another name when put in place
      Node->Status = TvoNode::Success;
      return {};
    case 0:
      for (std::int32_t n = 1; n <= kMaxOtherNames; ++n) {
        std::string other = OtherName(target, n);
        if (!platform::path::exists(other)) return other;
      }
      return OtherName(target, kMaxOtherNames + 1);
    default:
      return target;
  }
}

std::string TvoConvertor::PublishTarget(TvoBatch* Batch, const std::string& Staged, const std::string& Target) {
  std::vector<std::string> written;
  PublishTargets(Batch, {Pending{Staged, Target}}, written);
  return written.front();
}

void TvoConvertor::PublishTargets(TvoBatch* Batch, const std::vector<Pending>& Files, std::vector<std::string>& Written) {
  const bool replace = voProject->IsOverwrite() == 1;
  for (std::int32_t n = 0; n <= kMaxOtherNames; ++n) {
    const bool replacing = n == 0 && replace;
    // Every name of this form must be free: not written by this run (or by a
    // worker now), and unless replacing, not on disk.
    std::vector<std::string> names;
    bool free = true;
    for (const Pending& f : Files) {
      std::string name = n == 0 ? f.Target : OtherName(f.Target, n);
      if ((!replacing && platform::path::exists(name)) || !Batch->ClaimTarget(name)) {
        free = false;
        break;
      }
      names.push_back(std::move(name));
    }
    const std::size_t first = Written.size();
    int e = 0;
    std::size_t at = 0;
    for (; free && at < Files.size(); ++at) {
      if (replacing) e = ::rename(Files[at].Staged.c_str(), names[at].c_str()) == 0 ? 0 : errno;
      else e = platform::file::move_no_replace(Files[at].Staged, names[at]);
      if (e != 0) break;
      Written.push_back(names[at]);
    }
    if (free && e == 0) return;
    // A name of this form is taken (or was taken meanwhile): what was put in place
    // goes back under its temporary name, and the next form is tried.
    for (std::size_t i = first; i < Written.size(); ++i)
      platform::file::move_no_replace(Written[i], Files[i - first].Staged);
    Written.resize(first);
    for (const std::string& name : names) Batch->ReleaseTarget(name);
    if (e != 0 && e != EEXIST) platform::throw_file_error("Cannot create file", names[at], e);
  }
  throw platform::Exception("No free name was found for \"" + Files.front().Target + "\"");
}

bool TvoConvertor::TreatsSource() { return voProject->DeleteSource() || !voProject->RenameSource().empty(); }

void TvoConvertor::SyncFiles(const std::vector<Pending>& Files) {
  for (const Pending& f : Files) {
    if (const int e = platform::file::sync_file(f.Staged); e != 0) platform::throw_file_error("Cannot write file", f.Target, e);
  }
}

void TvoConvertor::SyncFolders(const std::string& Root, const std::vector<std::string>& Written) {
  namespace path = platform::path;
  const std::string root = Root.empty() ? Root : path::include_trailing_delim(Root);
  std::vector<std::string> done;
  for (const std::string& name : Written) {
    // The file's folder, then each folder above it while it is below the root.
    for (std::string folder = path::folder_part(name);;) {
      if (std::find(done.begin(), done.end(), folder) == done.end()) {
        if (const int e = platform::file::sync_folder(folder); e != 0) platform::throw_file_error("Cannot write file", name, e);
        done.push_back(folder);
      }
      if (root.empty() || folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0) break;
      std::string up = path::folder_part(path::exclude_trailing_delim(folder));
      if (up.size() >= folder.size()) break;
      folder = std::move(up);
    }
  }
}

void TvoConvertor::DeleteTarget(const std::string& Path) { platform::file::remove_file(Path); }

void TvoConvertor::FinishSource(TvoBatch* Batch, TvoNode* Node, const std::string& Target) {
  FinishSource(Batch, Node, std::vector<std::string>{Target});
}

void TvoConvertor::FinishSource(TvoBatch*, TvoNode* Node, const std::vector<std::string>& Targets, bool TreatSource) {
  const std::string& source = Node->SourceFile;
  if (voProject->KeepFileTime()) {
    for (const std::string& target : Targets) {
      try {
        CopyFileTime(source, target);
      } catch (...) {
      }
    }
  }
  if (!TreatSource) return;
  if (voProject->DeleteSource()) platform::file::remove_file(source);
  const std::string suffix = voProject->RenameSource();
  if (!suffix.empty()) platform::file::move_file(source, source + suffix);
}

bool TvoConvertor::CopyFileTime(const std::string& Source, const std::string& Target) {
  const auto times = platform::file::get_times(Source);
  if (!times) return false;
  return platform::file::set_times(Target, *times);
}
