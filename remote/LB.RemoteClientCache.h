// The remote client's image cache: JPEG files in a folder of their own, named after
// the image's hash. The folder is emptied when the cache is created and when it is
// released. The session's reading thread only asks IsCached; everything else runs on
// the main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "uses/VX.Bitmap.h"
#include "uses/VX.Streams.h"

namespace vx {

class TvxRemoteImageCache {
 public:
  // The placeholder's size when no image can be had.
  static constexpr int32_t kPlaceholderWidth = 160;
  static constexpr int32_t kPlaceholderHeight = 90;

  // "Ambrell/LYBRemote/Cache/" under the application-data folder, ending with a
  // separator; empty when that folder is unknown. Folder and file names are UTF-8.
  static std::string DefaultDataPath();
  // Only hashes of ASCII letters and digits name a file: nothing else can climb out of
  // the folder or collide with the ".tmp" names.
  static bool IsValidHash(std::string_view Hash);

  // Empties the folder, or creates it with its parents. A folder that cannot be made,
  // or that is a link to another, leaves the data path empty: nothing is cached or
  // found then.
  explicit TvxRemoteImageCache(std::string DataPath = DefaultDataPath());
  ~TvxRemoteImageCache();
  TvxRemoteImageCache(const TvxRemoteImageCache&) = delete;
  TvxRemoteImageCache& operator=(const TvxRemoteImageCache&) = delete;

  const std::string& DataPath() const { return FDataPath; }
  // The ".jpg" file of a hash; empty for a hash that names no file.
  std::string FileName(std::string_view Hash) const;

  // Any thread. Whether the complete image of the hash is in the folder.
  bool IsCached(std::string_view Hash) const;
  // Writes the bytes under ".tmp" and then moves them to the ".jpg" name, so a
  // reader never sees half an image. False, with nothing left behind, on failure.
  bool SaveToCache(std::string_view Hash, const TvxMemoryStream& Stream);
  // Opaque black at the bitmap's size, then the cached image when it decodes. A file
  // that fails to decode is deleted; one of an unknown kind stays.
  void LoadCachedImage(std::string_view Hash, TvxBitmap& Bitmap);
  // The cached bytes, or a black JPEG placeholder when the image is not cached or its
  // file cannot be read (such a file is deleted).
  std::unique_ptr<TvxMemoryStream> LoadCurrentImage(std::string_view Hash);
  // Deletes every file directly in the folder; links and subfolders stay.
  void ClearCache();

 private:
  std::string FDataPath;
};

}  // namespace vx
