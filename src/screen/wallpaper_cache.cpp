/*
 * Keeps fitted wallpapers on disk as raw pixels, so that a later start can map them instead of
 * decoding the picture again. A file is a fixed header, the source's path, zeros up to a 64-byte
 * boundary, then the pixels. A key ties the file to the source's path, size and modification time
 * and to the size asked for; loading checks all of these before it maps anything. The mapping
 * lives as long as some copy of the pixels refers to it. Storing writes the same layout, and a
 * batch stored without failure ends by removing the files of other sources.
 */
#include "screen/wallpaper_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "support/fd.hpp"
#include "support/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"

namespace orlune::screen {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::screen::wallpaper_cache";

constexpr char kMagic[8] = {'O', 'R', 'L', 'W', 'A', 'L', 'L', '\n'};
// Has to change with the header or the pixel layout: header_matches refuses other versions, and
// the picture is then decoded and stored again under the same name.
constexpr std::uint32_t kVersion = 1;
// Pixels start on a boundary of their own, after the header and the
// source's path.
constexpr std::uint64_t kPixelAlignment = 64;
// A path longer than this is no wallpaper this greeter wrote.
constexpr std::uint32_t kMaxSourceLength = 4096;

// Written and read as it lies in memory: the file is only ever read back
// by the machine that wrote it, and the magic and version tell anything else.
struct FileHeader {
  char magic[8];
  std::uint32_t version;
  std::uint32_t format;
  std::int64_t source_size;
  std::int64_t source_mtime_seconds;
  std::int64_t source_mtime_nanoseconds;
  // The size asked for, which is part of the key; width and height below are the picture's own and
  // can differ from it.
  std::int32_t target_width;
  std::int32_t target_height;
  std::int32_t width;
  std::int32_t height;
  std::int32_t stride;
  std::uint32_t source_length;
  std::uint64_t pixel_offset;
  std::uint64_t pixel_bytes;
};
// 8 + 2×4 + 3×8 + 6×4 + 2×8 = 80: the fields leave no gaps, so no padding bytes reach the file and
// the path starts right after the last field.
static_assert(sizeof(FileHeader) == 80);

// Rounds up to the next multiple of 64: a path of 30 bytes ends at 110, and (110 + 63) / 64 × 64
// gives 128. An end already on a boundary, such as 128 for 48 bytes, stays there.
std::uint64_t pixel_offset_for(std::size_t source_length) {
  const std::uint64_t end = sizeof(FileHeader) + source_length;
  return (end + kPixelAlignment - 1) / kPixelAlignment * kPixelAlignment;
}

// FNV-1a: a stable name for the source's path, which may hold anything.
std::uint64_t name_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char byte : text) {
    // Without the cast, a byte above 0x7f would be sign-extended where char is signed, and change
    // the upper bits of the hash too.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// pread may return less than asked, so it is repeated until the count is reached. The end of the
// file before that is a failure, like an error; a count of 0 succeeds.
bool read_exactly(int fd, void* into, std::size_t count, off_t offset) {
  auto* bytes = static_cast<char*>(into);
  while (count > 0) {
    const ssize_t got = ::pread(fd, bytes, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// Only the path's length is compared here; load compares the path itself. A match also bounds
// source_length and pixel_offset by the key, so load can use both without further checks.
bool header_matches(const FileHeader& header, const WallpaperKey& key) {
  return std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 && header.version == kVersion &&
         header.source_size == key.source_size &&
         header.source_mtime_seconds == key.source_mtime_seconds &&
         header.source_mtime_nanoseconds == key.source_mtime_nanoseconds &&
         header.target_width == key.target_width && header.target_height == key.target_height &&
         header.source_length == key.source.size() &&
         header.pixel_offset == pixel_offset_for(key.source.size());
}

// What munmap needs: the start of the mapping, which lies pixel_offset bytes before the pixels
// that the GBytes points to.
struct Mapping {
  void* address;
  std::size_t length;
};

// Called by GLib when the last reference to the bytes is dropped.
void unmap(gpointer data) {
  auto* mapping = static_cast<Mapping*>(data);
  ::munmap(mapping->address, mapping->length);
  delete mapping;
}

// The pixels of an open cache file already checked, mapped: nothing is
// copied, and only what is drawn is ever read from the disk.
std::optional<WallpaperPixels> map_pixels(int fd, const FileHeader& header, std::size_t file_size) {
  // Mapped from 0, since mmap takes only page-aligned offsets and the pixels are aligned to 64
  // bytes. The mapping outlasts the descriptor, which load closes on return.
  void* address = ::mmap(nullptr, file_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) return std::nullopt;
  auto* mapping = new Mapping{address, file_size};
  GBytes* bytes = g_bytes_new_with_free_func(static_cast<char*>(address) + header.pixel_offset,
                                             header.pixel_bytes, unmap, mapping);
  WallpaperPixels pixels(header.width, header.height, header.stride,
                         static_cast<PixelFormat>(header.format), bytes);
  // The pixels hold a reference of their own; dropping this one leaves the mapping to them and
  // their copies.
  g_bytes_unref(bytes);
  return pixels;
}

}  // namespace

std::optional<WallpaperKey> wallpaper_key(const std::string& source, int target_width,
                                          int target_height) {
  struct stat status {};
  // A NUL inside the path would end it early for stat, and the key would describe another file.
  // stat follows symbolic links, so size and time are those of the target.
  if (source.empty() || holds_nul(source) || ::stat(source.c_str(), &status) != 0) {
    return std::nullopt;
  }
  return WallpaperKey{.source = source,
                      .source_size = status.st_size,
                      .source_mtime_seconds = status.st_mtim.tv_sec,
                      .source_mtime_nanoseconds = status.st_mtim.tv_nsec,
                      .target_width = target_width,
                      .target_height = target_height};
}

WallpaperPixels::WallpaperPixels(int width, int height, int stride, PixelFormat format,
                                 GBytes* bytes)
    : width_(width),
      height_(height),
      stride_(stride),
      format_(format),
      bytes_(g_bytes_ref(bytes)) {}

// Copies share the bytes and cost one atomic count, so a copy can go to the writing thread while
// the original is drawn.
WallpaperPixels::WallpaperPixels(const WallpaperPixels& other)
    : width_(other.width_),
      height_(other.height_),
      stride_(other.stride_),
      format_(other.format_),
      bytes_(g_bytes_ref(other.bytes_)) {}

WallpaperPixels& WallpaperPixels::operator=(const WallpaperPixels& other) {
  if (this == &other) return *this;
  GBytes* previous = std::exchange(bytes_, g_bytes_ref(other.bytes_));
  g_bytes_unref(previous);
  width_ = other.width_;
  height_ = other.height_;
  stride_ = other.stride_;
  format_ = other.format_;
  return *this;
}

WallpaperPixels::~WallpaperPixels() { g_bytes_unref(bytes_); }

// The bytes a picture of this layout takes, or nothing if the layout is not accepted. The last row
// has no padding: 5×2 pixels of RGB with a stride of 16 take 16 + 15 = 31 bytes.
std::optional<std::size_t> pixel_byte_count(int width, int height, int stride, PixelFormat format,
                                            std::int64_t max_pixels) {
  // In load the format is cast from a number in the file, so it may be no enumerator at all.
  if (format != PixelFormat::Rgb8 && format != PixelFormat::Rgba8) return std::nullopt;
  const std::int64_t pixel_size = format == PixelFormat::Rgba8 ? 4 : 3;
  // Multiplied in 64 bits, where two ints cannot overflow.
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > max_pixels) return std::nullopt;
  const std::int64_t row = std::int64_t{width} * pixel_size;
  // Padding beyond what gdk-pixbuf ever adds is no layout of ours.
  if (stride < row || stride > row + 64) return std::nullopt;
  return static_cast<std::size_t>(std::int64_t{stride} * (height - 1) + row);
}

WallpaperCache::WallpaperCache(std::string directory, std::int64_t max_pixels)
    : directory_(std::move(directory)), max_pixels_(max_pixels) {}

// Size and time of the source are left out of the name, so a changed source replaces its old file
// instead of adding one.
std::string WallpaperCache::file_for(const WallpaperKey& key) const {
  return join_path(directory_, fmt::format("wallpaper-{:016x}-{}x{}.pixels", name_hash(key.source),
                                           key.target_width, key.target_height));
}

void WallpaperCache::forget_other_sources(std::string_view source) const {
  const std::string kept = fmt::format("wallpaper-{:016x}-", name_hash(source));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    // "wallpaper-" is 10 characters and the hash 16, which puts the next dash at index 26; the
    // length is tested first so that this index exists.
    const std::string name = entry.path().filename().string();
    // Only names this cache gives: "wallpaper-" 16 hex digits "-WxH.pixels".
    if (!name.starts_with("wallpaper-") || !name.ends_with(".pixels") || name.size() < 27 ||
        name[26] != '-' || name.starts_with(kept)) {
      continue;
    }
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

std::optional<WallpaperPixels> WallpaperCache::load(const WallpaperKey& key) const {
  const std::string path = file_for(key);
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW fails on a symbolic link. A
  // file that cannot be opened is an ordinary miss and is not logged.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat status {};
  FileHeader header{};
  auto refuse = [&](std::string_view reason) {
    log::emit(log::Level::Debug, kLogTarget, "cached wallpaper not used",
              {log::bare("reason", reason), log::outside("path", path)});
    return std::nullopt;
  };
  // Asked of the descriptor, not the path, so that the checks and the mapping concern the same
  // file even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return refuse("not a file");
  if (!read_exactly(fd.get(), &header, sizeof header, 0)) return refuse("truncated");
  if (!header_matches(header, key)) return refuse("stale or foreign");
  const auto pixel_bytes = pixel_byte_count(header.width, header.height, header.stride,
                                            static_cast<PixelFormat>(header.format), max_pixels_);
  if (!pixel_bytes || header.pixel_bytes != *pixel_bytes) return refuse("foreign");
  // The size must be exact: reading mapped pages past the end of a shorter file would raise SIGBUS
  // while drawing.
  if (static_cast<std::uint64_t>(status.st_size) != header.pixel_offset + header.pixel_bytes) {
    return refuse("truncated");
  }
  // Two paths can share a hash and a length; only the stored path tells them apart.
  std::string source(header.source_length, '\0');
  if (!read_exactly(fd.get(), source.data(), source.size(), sizeof header) ||
      source != key.source) {
    return refuse("foreign");
  }
  auto pixels = map_pixels(fd.get(), header, static_cast<std::size_t>(status.st_size));
  if (!pixels) return refuse("not mapped");
  return pixels;
}

Result<void> WallpaperCache::store(const WallpaperKey& key, const WallpaperPixels& pixels) const {
  const auto pixel_bytes = pixel_byte_count(pixels.width(), pixels.height(), pixels.stride(),
                                            pixels.format(), max_pixels_);
  // The same layout test as in load, so that nothing is written that load would refuse for its
  // layout.
  if (!pixel_bytes || g_bytes_get_size(pixels.bytes()) != *pixel_bytes ||
      key.source.size() > kMaxSourceLength) {
    return std::unexpected(Error("pixels not in a layout the cache keeps"));
  }
  FileHeader header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.format = static_cast<std::uint32_t>(pixels.format());
  header.source_size = key.source_size;
  header.source_mtime_seconds = key.source_mtime_seconds;
  header.source_mtime_nanoseconds = key.source_mtime_nanoseconds;
  header.target_width = key.target_width;
  header.target_height = key.target_height;
  header.width = pixels.width();
  header.height = pixels.height();
  header.stride = pixels.stride();
  header.source_length = static_cast<std::uint32_t>(key.source.size());
  header.pixel_offset = pixel_offset_for(key.source.size());
  header.pixel_bytes = *pixel_bytes;
  std::string head(reinterpret_cast<const char*>(&header), sizeof header);
  head += key.source;
  // Fills with zeros up to the pixels: 18 of them after a path of 30 bytes.
  head.resize(header.pixel_offset, '\0');
  gsize pixel_size = 0;
  const auto* pixel_data = static_cast<const char*>(g_bytes_get_data(pixels.bytes(), &pixel_size));
  return replace_file(file_for(key), {head, std::string_view(pixel_data, pixel_size)});
}

// One failure does not stop the rest; only the first is reported.
void store_wallpapers(const WallpaperCache& cache, const std::vector<PendingWallpaper>& pending) {
  std::optional<Error> first_failure;
  for (const PendingWallpaper& wallpaper : pending) {
    auto stored = cache.store(wallpaper.key, wallpaper.pixels);
    if (stored) {
      log::emit(log::Level::Debug, kLogTarget, "wallpaper cached",
                {log::outside("path", cache.file_for(wallpaper.key))});
    } else if (!first_failure) {
      first_failure = std::move(stored.error());
    }
  }
  if (first_failure) {
    log::info(kLogTarget, "wallpaper not cached; it is decoded at each start",
              {log::outside("error", first_failure->message())});
    return;
  }
  // Reached only when every store succeeded, so a failed write leaves the older files alone. The
  // first entry's source stands for the whole batch.
  if (!pending.empty()) cache.forget_other_sources(pending.front().key.source);
}

}  // namespace orlune::screen
