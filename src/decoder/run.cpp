#include "decoder/run.hpp"

#include <gio/gio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "support/file.hpp"

namespace orlune::decoder {

namespace {

GLogWriterOutput drop_log_message(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

// Decodes a picture of its own in the formats that faces mostly come in,
// through the same steps as a user's picture: the code and the memory that
// decoding uses are then at hand, and the picture the greeter waits for
// does not pay for their first use.
void warm_up_decoding() {
  constexpr int kSide = 128;
  GdkPixbuf* sample = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, kSide, kSide);
  gdk_pixbuf_fill(sample, 0x6080a0ff);
  for (const char* type : {"png", "jpeg"}) {
    gchar* bytes = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(sample, &bytes, &size, type, nullptr, nullptr)) continue;
    UniqueFd file(::memfd_create("orlune-warm-up", MFD_CLOEXEC));
    if (file && write_all(file.get(), std::string_view(bytes, size)) &&
        ::lseek(file.get(), 0, SEEK_SET) == 0) {
      (void)decode_picture_file(file.get(), {.max_file_bytes = 1 << 20, .max_pixels = 1 << 20},
                                {.width = kSide / 2, .height = kSide / 2, .enlarge = true},
                                PictureFormats::any());
    }
    g_free(bytes);
  }
  g_object_unref(sample);
}

}  // namespace

std::expected<DecodeRequest, std::string> read_request(int input) {
  std::string bytes;
  char chunk[4096];
  while (true) {
    const ssize_t got = ::read(input, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("the request could not be read");
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxRequestBytes) return std::unexpected("the request is too long");
  }
  return parse_request(bytes);
}

std::variant<FoundPicture, Reply> find_picture(const DecodeRequest& request) {
  for (std::size_t index = 0; index < request.candidates.size(); ++index) {
    auto file = open_regular_file(request.candidates[index]);
    if (!file) {
      if (request.searched) continue;
      return reply::Refused{index, std::move(file.error())};
    }
    if (auto checked = check_picture_size(file->get(), request.limits); !checked) {
      return reply::Refused{index, std::move(checked.error())};
    }
    return FoundPicture{index, std::move(*file)};
  }
  return reply::NothingFound{};
}

void load_picture_loaders() {
  g_log_set_writer_func(drop_log_message, nullptr, nullptr);
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* item = formats; item != nullptr; item = item->next) {
    auto* format = static_cast<GdkPixbufFormat*>(item->data);
    if (gdk_pixbuf_format_is_disabled(format)) continue;
    gchar* name = gdk_pixbuf_format_get_name(format);
    // A loader for a named type loads its module at once.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(name, nullptr);
    if (loader != nullptr) {
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
    } else {
      gdk_pixbuf_format_set_disabled(format, TRUE);
    }
    g_free(name);
  }
  g_slist_free(formats);
  // librsvg matches systemLanguage against these, which GLib works out
  // from the locale aliases file on first use.
  g_get_language_names();
  warm_up_decoding();
}

void load_format_sniffing() {
  // gdk-pixbuf tells formats apart with GIO's MIME sniffing, whose database
  // is read on first use (the warm-up) and looked at again (with stat) when
  // the last look is 5 s old: so it is looked at once more just before the
  // walls go up, however long the spare waited, and the decoder is gone
  // well within 5 s of it.
  static const guchar kSample[] = "\x89PNG";
  g_free(g_content_type_guess(nullptr, kSample, sizeof kSample - 1, nullptr));
}

std::string decode_found_picture(std::size_t candidate, int input, const DecodeRequest& request) {
  auto decoded = decode_picture_file(input, request.limits, request.fit,
                                     PictureFormats::only(request.formats));
  if (!decoded) return encode_reply(reply::Refused{candidate, std::move(decoded.error())});
  return encode_picture_reply(candidate, decoded->get());
}

bool finish_reply(int output, std::string_view bytes) {
  const bool written = write_all(output, bytes);
  return ::close(output) == 0 && written;
}

}  // namespace orlune::decoder
