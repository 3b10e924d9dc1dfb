// TvxBitmap: the bitmap in which slide images are held. BGRA, 4 bytes per
// pixel, rows top-down. It remembers the image kind it was loaded from so that
// saving writes the same kind again, and offers a luminance measure,
// thumbnails and resizing. Every operation takes the bitmap's own re-entrant
// lock, so one bitmap may be used from several threads one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uses/VX.BitmapDataSource.h"
#include "uses/VX.BitmapSurface.h"
#include "uses/VX.BitmapTypes.h"
#include "uses/VX.Streams.h"

namespace vx {

class TvxBitmap;

// The bitmap's pixel memory, described for the pixel operations. The bitmap
// stays locked while the mapping lives.
class TvxBitmapMap {
 public:
  TvxBitmapMap(TvxBitmapMap&&) = default;
  TvxBitmapMap& operator=(TvxBitmapMap&&) = default;
  explicit operator bool() const { return FData.Data != nullptr; }
  TvxBitmapDataSource& Data() { return FData; }
  // Ends the mapping before the object goes.
  void Unmap();

 private:
  friend class TvxBitmap;
  TvxBitmapMap(std::recursive_mutex& lock, TvxBitmapSurface& surface);

  std::unique_lock<std::recursive_mutex> FLock;
  TvxBitmapDataSource FData;
};

class TvxBitmap {
 public:
  TvxBitmap();                                 // Create: an empty bitmap
  TvxBitmap(int32_t AWidth, int32_t AHeight);  // transparent black pixels
  ~TvxBitmap();
  TvxBitmap(const TvxBitmap&) = delete;
  TvxBitmap& operator=(const TvxBitmap&) = delete;

  // Detect the kind, store it, then decode; raise EvxBitmapLoadingFailed when
  // the kind is unknown or the data cannot be decoded. File names are UTF-8.
  // The stream's bytes from its position to the end are decoded; the position
  // then stands at the end.
  static std::unique_ptr<TvxBitmap> CreateFromFile(const std::string& AFileName);
  static std::unique_ptr<TvxBitmap> CreateFromStream(TvxMemoryStream& AStream);
  static std::unique_ptr<TvxBitmap> CreateFromBytes(std::span<const uint8_t> Data);

  // Pixels, size and kind of `Source` (no-op for the bitmap itself).
  void Assign(const TvxBitmap& Source);
  void AssignTo(TvxBitmap& Dest) const;

  int32_t Width() const;
  int32_t Height() const;
  bool IsEmpty() const;
  TvxPixelFormat PixelFormat() const { return TvxPixelFormat::BGRA; }
  // FLoadDataType: the kind of the last load (".png", ".jpg", ...) or empty.
  std::string LoadDataType() const;

  // Sizes below 0 count as 0; the pixels become transparent black.
  void SetSize(int32_t AWidth, int32_t AHeight);
  // Sets the size and fills with opaque black.
  void Clear(int32_t AWidth, int32_t AHeight);

  // The pixel memory; false (and nothing locked) for an empty bitmap.
  TvxBitmapMap Map();
  // Row `y` without locking, for code that owns the bitmap alone.
  uint8_t* ScanLine(int32_t y) { return FSurface.ScanLine(y); }
  const uint8_t* ScanLine(int32_t y) const { return FSurface.ScanLine(y); }

  // Detect the file's kind (extension as fallback) into FLoadDataType; false
  // without decoding when there is none. Decoding failures raise
  // EvxBitmapLoadingFailed and leave the pixels as they were.
  bool LoadFromFile(const std::string& AFileName);
  // As LoadFromFile, with no extension fallback, on the bytes from the stream's
  // position to its end. The position moves to the end when they are decoded and
  // stays when the kind is unknown.
  bool LoadFromStream(TvxMemoryStream& Stream);
  bool LoadFromBytes(std::span<const uint8_t> Data);
  // The streamed form of a bitmap: a 32-bit little-endian length, then that
  // many bytes of encoded image. The position ends after them even when
  // decoding fails (EvxBitmapLoadingFailed).
  void ReadData(TvxMemoryStream& Stream);

  // Written at the stream's position: encoded with FLoadDataType's codec, or as
  // PNG when it is empty; or with the codec of `Extension`.
  void SaveToStream(TvxMemoryStream& Stream) const;
  void SaveToStream(TvxMemoryStream& Stream, std::string_view Extension) const;
  std::vector<uint8_t> SaveToBytes() const;
  // Encoded with the codec of `Extension` (".jpg", ".png", ...); raises
  // EvxBitmapSavingFailed for an unknown extension, an empty bitmap or a codec failure.
  std::vector<uint8_t> SaveToBytes(std::string_view Extension) const;

  int32_t GetLuminaceCoverage() const;

  // A new bitmap of AWidth × AHeight holding this one stretched to it.
  std::unique_ptr<TvxBitmap> CreateThumbnail(int32_t AWidth, int32_t AHeight,
                                             TvxResampleQuality ResampleQuality) const;
  void Resize(int32_t AWidth, int32_t AHeight);
  // Stretches `Src` over this bitmap; nothing happens when either is empty.
  void ResampleBitmap(const TvxBitmap& Src, TvxResampleQuality ResampleQuality);
  // Resizes to the largest size that fits AWidth × AHeight with the aspect ratio kept.
  void ResizeMaintainScale(int32_t AWidth, int32_t AHeight);

 private:
  void SetContent(TvxBitmapSurface&& surface);

  mutable std::recursive_mutex FLock;
  TvxBitmapSurface FSurface;
  std::string FLoadDataType;
};

}  // namespace vx
