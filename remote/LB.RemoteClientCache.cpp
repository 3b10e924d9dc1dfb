/*
 * Keeps images as files named after their hash in one folder, and falls back to black when an
 * image cannot be had. The constructor settles the folder path, and an empty path afterwards turns
 * caching off: FileName then returns an empty name, on which lookups and saves give up. Lookups,
 * saves and loads all get their path from FileName, so its hash check guards each of them. File
 * errors are logged or ignored rather than passed on, and a file whose loading throws is deleted,
 * so that a later lookup misses it.
 */
#include "remote/LB.RemoteClientCache.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "uses/VX.AppData.h"
#include "uses/VX.Log.h"
#include "uses/VX.Paths.h"

namespace vx {

namespace fs = std::filesystem;

namespace {

// Plain comparisons keep the answer independent of the locale and defined for negative char
// values, unlike std::isalnum.
bool IsAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void RemoveQuietly(const std::string& fileName) {
  std::error_code ignored;
  fs::remove(PathFromUTF8(fileName), ignored);
}

}  // namespace

std::string TvxRemoteImageCache::DefaultDataPath() {
  const std::string appData = GetApplicationDataFolder();
  if (appData.empty()) return {};
  // The empty last part leaves the separator at the end.
  return UTF8FromPath(PathFromUTF8(appData) / u8"Ambrell" / u8"LYBRemote" / u8"Cache" / u8"");
}

// The empty test is needed because all_of is true for an empty range.
bool TvxRemoteImageCache::IsValidHash(std::string_view Hash) {
  return !Hash.empty() && std::all_of(Hash.begin(), Hash.end(), IsAsciiAlphanumeric);
}

TvxRemoteImageCache::TvxRemoteImageCache(std::string DataPath) : FDataPath(std::move(DataPath)) {
  if (FDataPath.empty()) return;
  if (FDataPath.back() != char(fs::path::preferred_separator)) {
    FDataPath += char(fs::path::preferred_separator);
  }
  // The path ends with a separator, so parent_path() below yields the cache folder itself, not the
  // one above it: "/a/Cache/" gives "/a/Cache".
  const fs::path folder = PathFromUTF8(FDataPath);
  // Emptying a linked folder would delete files of another folder.
  if (sys::IsLinkOrJunction(folder.parent_path())) {
    DebugLog("Image cache folder %s is a link; no images are cached", FDataPath.c_str());
    FDataPath.clear();
    return;
  }
  std::error_code error;
  if (fs::is_directory(folder, error)) {
    ClearCache();
    return;
  }
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) {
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
  return fs::exists(PathFromUTF8(fileName), ignored);
}

bool TvxRemoteImageCache::SaveToCache(std::string_view Hash, const TvxMemoryStream& Stream) {
  const std::string fileName = FileName(Hash);
  if (fileName.empty() || Stream.Size() <= 0) return false;
  // The 4 is the length of ".jpg": "ab12.jpg" becomes "ab12.tmp", in the same folder, so the
  // rename stays within it.
  const std::string tempName = fileName.substr(0, fileName.size() - 4) + ".tmp";
  try {
    Stream.SaveToFile(tempName);
    const fs::path path = PathFromUTF8(fileName);
    std::error_code error;
    // A failed removal is not tested here: rename sets the error anew and decides the result.
    if (fs::exists(path, error)) fs::remove(path, error);
    fs::rename(PathFromUTF8(tempName), path, error);
    if (!error) return true;
    DebugLog("Image cache file %s cannot be completed: %s", fileName.c_str(),
             error.message().c_str());
  } catch (const std::exception& error) {
    DebugLog("Image cache file %s cannot be written: %s", tempName.c_str(), error.what());
  }
  // Reached after a failed rename as well as after an exception.
  RemoveQuietly(tempName);
  return false;
}

void TvxRemoteImageCache::LoadCachedImage(std::string_view Hash, TvxBitmap& Bitmap) {
  // Cleared first, so that a return for an uncached hash leaves black too.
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
    // A load that threw may already have changed the bitmap.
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
  // Both a miss and a failed read end here, so the caller gets a stream in either case.
  TvxBitmap black(kPlaceholderWidth, kPlaceholderHeight);
  black.Clear(kPlaceholderWidth, kPlaceholderHeight);
  const std::vector<uint8_t> bytes = black.SaveToBytes(".jpg");
  // A new stream, since the failed read may have left bytes in the old one.
  stream = std::make_unique<TvxMemoryStream>();
  stream->Write(bytes.data(), int64_t(bytes.size()));
  // Rewound so that the caller reads from the first byte.
  stream->SetPosition(0);
  return stream;
}

void TvxRemoteImageCache::ClearCache() {
  if (FDataPath.empty()) return;
  std::error_code error;
  for (fs::directory_iterator entry(PathFromUTF8(FDataPath), error), end; !error && entry != end;
       entry.increment(error)) {
    // Kept apart from the loop's error, which ends the listing: one file that cannot be deleted
    // does not stop the rest.
    std::error_code ignored;
    // Links are left as they are: removing one may reach what it leads to (Wine's
    // RemoveDirectoryW removes the folder behind a link).
    if (!sys::IsLinkOrJunction(entry->path()) &&
        !fs::is_directory(entry->symlink_status(ignored))) {
      fs::remove(entry->path(), ignored);
    }
  }
}

}  // namespace vx
