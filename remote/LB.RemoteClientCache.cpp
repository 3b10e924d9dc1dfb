#include "remote/LB.RemoteClientCache.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "uses/VX.AppData.h"
#include "uses/VX.Log.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

bool IsAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void RemoveQuietly(const std::string& fileName) {
  std::error_code ignored;
  fs::remove(fileName, ignored);
}

}  // namespace

std::string TvxRemoteImageCache::DefaultDataPath() {
  const std::string appData = GetApplicationDataFolder();
  if (appData.empty()) return {};
  fs::path path(appData);
  path /= "Ambrell";
  path /= "LYBRemote";
  path /= "Cache";
  return path.string() + char(fs::path::preferred_separator);
}

bool TvxRemoteImageCache::IsValidHash(std::string_view Hash) {
  return !Hash.empty() && std::all_of(Hash.begin(), Hash.end(), IsAsciiAlphanumeric);
}

TvxRemoteImageCache::TvxRemoteImageCache(std::string DataPath) : FDataPath(std::move(DataPath)) {
  if (FDataPath.empty()) return;
  if (FDataPath.back() != char(fs::path::preferred_separator)) {
    FDataPath += char(fs::path::preferred_separator);
  }
  std::error_code error;
  // Emptying a linked folder would delete files of another folder.
  if (fs::is_symlink(fs::path(FDataPath).parent_path(), error)) {
    DebugLog("Image cache folder %s is a link; no images are cached", FDataPath.c_str());
    FDataPath.clear();
    return;
  }
  if (fs::is_directory(FDataPath, error)) {
    ClearCache();
    return;
  }
  fs::create_directories(FDataPath, error);
  if (error || !fs::is_directory(FDataPath, error)) {
    DebugLog("Image cache folder %s cannot be created: %s", FDataPath.c_str(),
             error.message().c_str());
    FDataPath.clear();
  }
}

TvxRemoteImageCache::~TvxRemoteImageCache() {
  ClearCache();
}

std::string TvxRemoteImageCache::FileName(std::string_view Hash) const {
  if (FDataPath.empty() || !IsValidHash(Hash)) return {};
  std::string name = FDataPath;
  name.append(Hash);
  name.append(".jpg");
  return name;
}

bool TvxRemoteImageCache::IsCached(std::string_view Hash) const {
  const std::string fileName = FileName(Hash);
  if (fileName.empty()) return false;
  std::error_code ignored;
  return fs::exists(fileName, ignored);
}

bool TvxRemoteImageCache::SaveToCache(std::string_view Hash, const TvxMemoryStream& Stream) {
  const std::string fileName = FileName(Hash);
  if (fileName.empty() || Stream.Size() <= 0) return false;
  const std::string tempName = fileName.substr(0, fileName.size() - 4) + ".tmp";
  try {
    Stream.SaveToFile(tempName);
    std::error_code error;
    if (fs::exists(fileName, error)) fs::remove(fileName, error);
    fs::rename(tempName, fileName, error);
    if (!error) return true;
    DebugLog("Image cache file %s cannot be completed: %s", fileName.c_str(),
             error.message().c_str());
  } catch (const std::exception& error) {
    DebugLog("Image cache file %s cannot be written: %s", tempName.c_str(), error.what());
  }
  RemoveQuietly(tempName);
  return false;
}

void TvxRemoteImageCache::LoadCachedImage(std::string_view Hash, TvxBitmap& Bitmap) {
  Bitmap.Clear(Bitmap.Width(), Bitmap.Height());
  if (!IsCached(Hash)) return;
  const std::string fileName = FileName(Hash);
  try {
    // False for a kind the bitmap layer does not know: the bitmap stays black and the
    // file stays, as it may suit another reader.
    Bitmap.LoadFromFile(fileName);
  } catch (const std::exception& error) {
    DebugLog("Image cache file %s cannot be loaded: %s", fileName.c_str(), error.what());
    RemoveQuietly(fileName);
    Bitmap.Clear(Bitmap.Width(), Bitmap.Height());
  }
}

std::unique_ptr<TvxMemoryStream> TvxRemoteImageCache::LoadCurrentImage(std::string_view Hash) {
  auto stream = std::make_unique<TvxMemoryStream>();
  if (IsCached(Hash)) {
    const std::string fileName = FileName(Hash);
    try {
      stream->LoadFromFile(fileName);
      return stream;
    } catch (const std::exception& error) {
      DebugLog("Image cache file %s cannot be read: %s", fileName.c_str(), error.what());
      RemoveQuietly(fileName);
    }
  }
  TvxBitmap black(kPlaceholderWidth, kPlaceholderHeight);
  black.Clear(kPlaceholderWidth, kPlaceholderHeight);
  const std::vector<uint8_t> bytes = black.SaveToBytes(".jpg");
  stream = std::make_unique<TvxMemoryStream>();
  stream->Write(bytes.data(), int64_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

void TvxRemoteImageCache::ClearCache() {
  if (FDataPath.empty()) return;
  std::error_code error;
  for (fs::directory_iterator entry(FDataPath, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    // A link is removed itself, never what it points to.
    if (!fs::is_directory(entry->symlink_status(ignored))) fs::remove(entry->path(), ignored);
  }
}

}  // namespace vx
