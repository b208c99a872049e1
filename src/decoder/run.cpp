#include "decoder/run.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>

namespace orlune::decoder {

namespace {

GLogWriterOutput drop_log_message(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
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
}

void load_format_sniffing() {
  // gdk-pixbuf tells formats apart with GIO's MIME sniffing, whose database
  // is read on first use and looked at again (with stat) when the last look
  // is 5 s old: so it is loaded just before the walls go up, never seconds
  // before, and the decoder is gone well within 5 s of it.
  static const guchar kSample[] = "\x89PNG";
  g_free(g_content_type_guess(nullptr, kSample, sizeof kSample - 1, nullptr));
}

std::string decode_found_picture(std::size_t candidate, int input, const DecodeRequest& request) {
  auto decoded = decode_picture_file(input, request.limits, request.fit);
  if (!decoded) return encode_reply(reply::Refused{candidate, std::move(decoded.error())});
  return encode_picture_reply(candidate, decoded->get());
}

bool write_reply(int output, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(output, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace orlune::decoder
