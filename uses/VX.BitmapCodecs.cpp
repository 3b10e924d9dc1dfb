/*
 * Works out an image's kind and passes its bytes or pixels to the matching codec. A kind is a file
 * extension with its dot, and that string joins the two tables: a signature yields one, and
 * FindCodec turns one into a decoder and an encoder. An unknown kind gives an empty result rather
 * than an exception, so callers must check for it.
 */
#include "uses/VX.BitmapCodecs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "uses/VX.BitmapBMP.h"
#include "uses/VX.BitmapGIF.h"
#include "uses/VX.BitmapJPEG.h"
#include "uses/VX.BitmapPNG.h"
#include "uses/VX.BitmapTIFF.h"
#include "uses/VX.Paths.h"

namespace vx {

namespace {

struct TvxSignature {
  std::array<uint8_t, 4> Bytes;
  // How many of Bytes count; shorter signatures leave zeros behind them that must not be compared.
  size_t Length;
  const char* Kind;
};

// Tried in this order; the first match counts. Big-endian TIFF files start
// 4D 4D 00 2A, so that row sits beside the 4D 4D 2A one.
constexpr TvxSignature kSignatures[] = {
    {{0x47, 0x49, 0x46}, 3, ".gif"},       {{0x42, 0x4D}, 2, ".bmp"},
    {{0x89, 0x50, 0x4E, 0x47}, 4, ".png"}, {{0x49, 0x49, 0x2A}, 3, ".tiff"},
    {{0x4D, 0x4D, 0x2A}, 3, ".tiff"},      {{0x4D, 0x4D, 0x00, 0x2A}, 4, ".tiff"},
    {{0xFF, 0xD8, 0xFF, 0xE0}, 4, ".jpg"}, {{0xFF, 0xD8, 0xFF, 0xE1}, 4, ".jpg"},
};

using TvxDecoder = std::optional<TvxBitmapSurface> (*)(std::span<const uint8_t>,
                                                       const TvxDecodeLimits&);
using TvxEncoder = std::optional<std::vector<uint8_t>> (*)(const TvxBitmapSurface&);

struct TvxCodec {
  std::string_view Extension;
  TvxDecoder Decode;
  TvxEncoder Encode;
};

// Extensions here must be lower case, since FindCodec lowers only the caller's side: ".JPG" finds
// ".jpg".
constexpr TvxCodec kCodecs[] = {
    {".png", DecodePNG, EncodePNG},    {".jpg", DecodeJPEG, EncodeJPEG},
    {".jpeg", DecodeJPEG, EncodeJPEG}, {".jpe", DecodeJPEG, EncodeJPEG},
    {".gif", DecodeGIF, EncodeGIF},    {".bmp", DecodeBMP, EncodeBMP},
    {".dib", DecodeBMP, EncodeBMP},    {".tif", DecodeTIFF, EncodeTIFF},
    {".tiff", DecodeTIFF, EncodeTIFF},
};

const TvxCodec* FindCodec(std::string_view extension) {
  for (const TvxCodec& codec : kCodecs) {
    // Comparing sizes first keeps std::equal from reading past the end of the table's extension.
    if (codec.Extension.size() == extension.size() &&
        std::equal(extension.begin(), extension.end(), codec.Extension.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return &codec;
  }
  return nullptr;
}

}  // namespace

std::string DetectImageKind(std::span<const uint8_t> Data) {
  // The longest signature has 4 bytes, so this keeps every comparison inside the data.
  if (Data.size() < 4) return {};
  for (const TvxSignature& s : kSignatures) {
    if (std::equal(s.Bytes.begin(), s.Bytes.begin() + s.Length, Data.begin())) return s.Kind;
  }
  return {};
}

std::string DetectImageKindOfFile(const std::string& FileName) {
  std::array<uint8_t, 4> head{};
  const std::filesystem::path path = PathFromUTF8(FileName);
  std::ifstream file(path, std::ios::binary);
  file.read(reinterpret_cast<char*>(head.data()), head.size());
  // Reading fewer than 4 bytes sets the fail state, so the real count comes from gcount. A file
  // that cannot be opened gives 0.
  const auto count =
      file ? head.size() : static_cast<size_t>(std::max<std::streamsize>(file.gcount(), 0));
  std::string kind = DetectImageKind(std::span(head.data(), count));
  // The extension decides only when the content does not: a PNG named "a.jpg" is ".png", while a
  // missing "a.jpg" still yields ".jpg". It keeps the case it has in the file name.
  if (kind.empty()) kind = UTF8FromPath(path.extension());
  return kind;
}

bool IsImageKindSupported(std::string_view Extension) {
  return FindCodec(Extension) != nullptr;
}

std::optional<TvxBitmapSurface> DecodeImage(std::span<const uint8_t> Data, std::string_view Kind,
                                            const TvxDecodeLimits& Limits) {
  const TvxCodec* codec = FindCodec(Kind);
  if (!codec) return {};
  return codec->Decode(Data, Limits);
}

std::optional<std::vector<uint8_t>> EncodeImage(const TvxBitmapSurface& Surface,
                                                std::string_view Extension) {
  const TvxCodec* codec = FindCodec(Extension);
  // Encoders are not called for an empty surface; it fails just as an unknown extension does.
  if (!codec || Surface.IsEmpty()) return {};
  return codec->Encode(Surface);
}

}  // namespace vx
