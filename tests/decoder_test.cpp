// The picture decoder's pieces in this process: what the greeter and the
// decoder say to each other, and how a picture file is opened.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decoder/decode.hpp"
#include "decoder/protocol.hpp"
#include "support/process.hpp"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The box of 4 by 2 keeps the numbers small: at four bytes a pixel, a picture that fills it has 4
// * 2 * 4 = 32 bytes of pixels. `searched` is true here unless told otherwise, so a test may pass
// several candidates; a request with `searched` false names exactly one.
decoder::DecodeRequest avatar_request(std::vector<std::string> candidates, bool searched = true) {
  return {.limits = {.max_file_bytes = 1 << 20, .max_pixels = 1 << 20},
          .fit = {.width = 4, .height = 2, .enlarge = true},
          .formats = {"png", "jpeg"},
          .searched = searched,
          .candidates = std::move(candidates)};
}

// Writes a request as program arguments and reads them back, then feeds the reader argument lists
// it must refuse.
TEST(DecodeRequest, ArgumentsReadBackAsTheRequest) {
  // A space, a leading dash and an empty string are the paths most easily lost or taken for
  // something else on a command line; all three must come back unchanged and in order.
  const auto request = avatar_request({"/home/a b/.face", "-x", ""});
  std::vector<std::string> arguments = decoder::request_arguments(request);
  std::vector<const char*> pointers;
  // The pointers borrow the strings in `arguments`, so that vector must stay as it is until the
  // parser has returned.
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  auto parsed = decoder::parse_request_arguments(pointers);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->candidates, request.candidates);
  EXPECT_EQ(parsed->fit.width, 4);
  EXPECT_EQ(parsed->fit.height, 2);
  EXPECT_TRUE(parsed->fit.enlarge);
  EXPECT_EQ(parsed->limits.max_file_bytes, 1 << 20);
  EXPECT_TRUE(parsed->searched);
  EXPECT_EQ(parsed->formats, (std::vector<std::string>{"png", "jpeg"}));

  // No format at all: every picture is refused.
  auto none = avatar_request({"a"});
  // An empty list is valid and must arrive as an empty list. It differs from leaving the formats
  // argument out, which the last row of `invalid` shows to be refused.
  none.formats.clear();
  arguments = decoder::request_arguments(none);
  // Assigning to `arguments` has ended the life of the strings the old pointers led to, so they
  // must go before the new ones are collected.
  pointers.clear();
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  parsed = decoder::parse_request_arguments(pointers);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->formats.empty());

  // The order is the two sides of the box, the enlarge flag as a digit, two limits, the formats
  // joined by commas, "searched" or "named", then the candidates. Each row after the empty one
  // departs from a valid list in one place, so a refusal can be laid to that place alone.
  const std::vector<std::vector<const char*>> invalid = {
      {},
      {"4", "2", "1", "100", "100", "png", "searched"},         // no candidate
      {"4", "2", "1", "100", "100", "png", "named", "a", "b"},  // a named picture is one
      {"4x", "2", "1", "100", "100", "png", "named", "a"},
      {"-4", "2", "1", "100", "100", "png", "named", "a"},
      {"4", "2", "yes", "100", "100", "png", "named", "a"},
      {"4", "2", "1", "0", "100", "png", "named", "a"},
      {"4", "2", "1", "100", "100", "png", "guess", "a"},
      {"4", "2", "1", "100", "100", "png,", "named", "a"},
      {"4", "2", "1", "100", "100", "png jpeg", "named", "a"},
      {"4", "2", "1", "100", "100", "named", "a"},  // no formats
  };
  for (const auto& refused : invalid) {
    EXPECT_FALSE(decoder::parse_request_arguments(refused)) << refused.size();
  }
}

// Takes each kind of reply through encode_reply and parse_reply. The parser judges a reply against
// the request it answers, so these fit it: the indexes are below two and the picture is no larger
// than 4 by 2.
TEST(DecoderReply, ReadsBackWhatTheDecoderWrites) {
  const auto request = avatar_request({"a", "b"});
  // Candidate 1 rather than 0, so that an index dropped on the way would show.
  const decoder::reply::Picture picture{1, 4, 2, std::string(4 * 2 * 4, '\x7f')};
  auto parsed = decoder::parse_reply(decoder::encode_reply(picture), request);
  ASSERT_TRUE(parsed) << parsed.error();
  // This refers into `parsed`, so it may be used only until `parsed` is assigned the next reply.
  const auto& back = std::get<decoder::reply::Picture>(*parsed);
  EXPECT_EQ(back.candidate, 1u);
  EXPECT_EQ(back.width, 4);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, picture.pixels);

  parsed = decoder::parse_reply(decoder::encode_reply(decoder::reply::Refused{0, "empty file"}),
                                request);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(std::get<decoder::reply::Refused>(*parsed).reason, "empty file");

  // Accepted because the request is a search; the same reply to a named picture is malformed, as
  // the next test shows.
  parsed = decoder::parse_reply(decoder::encode_reply(decoder::reply::NothingFound{}), request);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(std::holds_alternative<decoder::reply::NothingFound>(*parsed));
}

// A decoder that a picture has taken over may write anything: nothing but a
// reply of the promised shape gets through.
TEST(DecoderReply, RefusesAnythingElseAsMalformed) {
  const auto request = avatar_request({"a", "b"});
  const auto named = avatar_request({"a"}, false);
  // The number of pixel bytes is given apart from the sides, so a case can break one rule and keep
  // the others.
  auto picture = [](std::size_t candidate, int width, int height, std::size_t bytes) {
    return decoder::encode_reply(
        decoder::reply::Picture{candidate, width, height, std::string(bytes, '\0')});
  };
  // A valid reply, which the cases below spoil by changing its first four bytes, cutting its end
  // or adding to it.
  const std::string whole = picture(0, 4, 2, 32);
  struct Case {
    std::string name;
    std::string bytes;
    // Only a reference is held, so the requests must outlive the cases; both are locals declared
    // before them.
    const decoder::DecodeRequest& request;
  };
  // The pictures too large for the box carry the bytes their sides call for, 5 * 2 * 4 = 40 and 4
  // * 3 * 4 = 48, so the box alone is what refuses them. Likewise candidate 2 comes with a sound
  // picture and fails because two candidates have only the indexes 0 and 1.
  const std::vector<Case> cases = {
      {"nothing", "", request},
      {"the preface alone", decoder::reply_preface(0), request},
      {"another magic", "XRLP" + whole.substr(4), request},
      {"a candidate not asked about", picture(2, 4, 2, 32), request},
      {"wider than asked", picture(0, 5, 2, 40), request},
      {"taller than asked", picture(0, 4, 3, 48), request},
      {"no pixels", picture(0, 0, 2, 0), request},
      {"a pixel short", whole.substr(0, whole.size() - 4), request},
      {"a byte too many", whole + "x", request},
      {"a side of 2^32 - 1", picture(0, -1, 2, 32), request},
      {"a reason with a newline", decoder::encode_reply(decoder::reply::Refused{0, "a\nb"}),
       request},
      {"a reason not UTF-8", decoder::encode_reply(decoder::reply::Refused{0, "\xff"}), request},
      {"an empty reason", decoder::encode_reply(decoder::reply::Refused{0, ""}), request},
      {"nothing found for a named picture", decoder::encode_reply(decoder::reply::NothingFound{}),
       named},
  };
  for (const Case& c : cases) {
    auto parsed = decoder::parse_reply(c.bytes, c.request);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), "malformed reply") << c.name;
  }
  // The candidate can be read from a reply on its own, but it is still checked against the
  // request: of two candidates, index 1 is given back and index 2 gives nothing.
  EXPECT_EQ(decoder::reply_candidate(picture(1, 4, 2, 32), request), 1u);
  EXPECT_EQ(decoder::reply_candidate(picture(2, 4, 2, 32), request), std::nullopt);
}

// A small picture as gdk-pixbuf saves it in `type`.
std::string saved_picture(const char* type) {
  // There is no alpha channel, so the last byte of the fill colour has no effect. The side of 16
  // is what the decoding test expects to get back.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x3060a0ff);
  gchar* bytes = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, type, nullptr, nullptr);
  g_object_unref(pixbuf);
  // The length is passed because picture data holds zero bytes. When saving fails the result is
  // empty, and g_free accepts the null pointer that may be left.
  std::string picture = saved ? std::string(bytes, size) : std::string();
  g_free(bytes);
  return picture;
}

struct SniffCase {
  const char* name;
  std::string head;
  // The format's name, or the content type when no loader takes it.
  std::expected<std::string, std::string> sniffed;
};

TEST(SniffPictureFormat, TellsTheFormatFromTheFirstBytesAsGdkPixbufDoes) {
  // The GIF is a bare header of 6 + 7 = 13 bytes, with its length given since it contains zeros.
  // The eight bytes of the PNG signature are enough to tell that format without any picture behind
  // them.
  const SniffCase cases[] = {
      {"png", saved_picture("png"), "png"},
      {"jpeg", saved_picture("jpeg"), "jpeg"},
      {"tiff", saved_picture("tiff"), "tiff"},
      {"bmp", saved_picture("bmp"), "bmp"},
      {"ico", saved_picture("ico"), "ico"},
      {"gif", std::string("GIF89a\x10\x00\x10\x00\x00\x00\x00", 13), "gif"},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"2\"/>", "svg"},
      {"png_signature_alone", "\x89PNG\r\n\x1a\n", "png"},
      {"text", "orlune-test:crash", std::unexpected("text/plain")},
      {"nothing", "", std::unexpected("application/x-zerosize")},
  };
  for (const SniffCase& c : cases) {
    // An empty head means that saved_picture could not save in that format; this stops the test
    // there instead of letting it look like a wrong answer from the sniffer.
    ASSERT_FALSE(c.head.empty() && std::string_view(c.name) != "nothing") << c.name;
    // Both sides are std::expected, so a format name never equals a content type given as the
    // error, even if the words were the same.
    EXPECT_EQ(decoder::sniff_picture_format(c.head), c.sniffed) << c.name;
  }
}

struct FormatCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> allowed;
  // The reason it is refused; decoded when empty.
  std::string refusal;
};

// The format is told and refused before any loader sees a byte: a TIFF
// whose body is broken is refused as a TIFF, where its own loader, let at
// it, fails with words of its own.
TEST(DecodePictureFile, DecodesOnlyTheFormatsAllowed) {
  // The first 8 bytes are the TIFF header, by which the format is still recognised; the 64 bytes
  // after it replace everything the loader would need.
  const std::string broken_tiff = saved_picture("tiff").substr(0, 8) + std::string(64, '\x7f');
  const FormatCase cases[] = {
      {"png_by_default", saved_picture("png"), {"png", "jpeg"}, ""},
      {"jpeg_by_default", saved_picture("jpeg"), {"png", "jpeg"}, ""},
      {"tiff_refused", saved_picture("tiff"), {"png", "jpeg"}, "picture format not allowed: tiff"},
      {"broken_tiff_refused", broken_tiff, {"png", "jpeg"}, "picture format not allowed: tiff"},
      {"bmp_when_listed", saved_picture("bmp"), {"png", "bmp"}, ""},
      {"png_when_not_listed", saved_picture("png"), {"jpeg"}, "picture format not allowed: png"},
      {"nothing_listed", saved_picture("png"), {}, "picture format not allowed: png"},
      {"no_picture", "orlune-test:crash", {"png"}, "unknown picture format: text/plain"},
  };
  TempDir dir;
  for (const FormatCase& c : cases) {
    const std::string path = dir.write(c.name, c.bytes).string();
    // `file` owns the descriptor and must live until decoding is done. The limits are far above
    // the 16 * 16 = 256 pixels of these pictures, so the format alone decides.
    auto file = decoder::open_picture(path, {.max_file_bytes = 1 << 20, .max_pixels = 1 << 20});
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    auto decoded = decoder::decode_picture_file(file->get(),
                                                {.max_file_bytes = 1 << 20, .max_pixels = 1 << 20},
                                                {}, decoder::PictureFormats::only(c.allowed));
    if (c.refusal.empty()) {
      ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
      EXPECT_EQ(gdk_pixbuf_get_width(decoded->get()), 16) << c.name;
    } else {
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error(), c.refusal) << c.name;
    }
  }
  // Let at it, the TIFF loader fails on the broken one in its own words.
  const std::string path = dir.write("broken.tiff", broken_tiff).string();
  auto file = decoder::open_picture(path, {.max_file_bytes = 1 << 20, .max_pixels = 1 << 20});
  ASSERT_TRUE(file);
  auto decoded =
      decoder::decode_picture_file(file->get(), {.max_file_bytes = 1 << 20, .max_pixels = 1 << 20},
                                   {}, decoder::PictureFormats::only({"tiff"}));
  ASSERT_FALSE(decoded);
  // Both refusals made before loading contain the word "format", so its absence shows that the
  // message came from the loader.
  EXPECT_THAT(decoded.error(), ::testing::Not(::testing::HasSubstr("format")));
}

// Links are followed first, and what they lead to decides: a link to a file opens, a link to a
// directory does not.
TEST(OpenRegularFile, OpensRegularFilesAfterLinksAsRootSeesThem) {
  if (!testing::running_as_root()) GTEST_SKIP() << "the answers below are what root sees";
  TempDir d;
  const std::string file = d.write("file", "x").string();
  const std::string empty = d.write("empty", "").string();
  const std::string locked = d.write("locked", "x").string();
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string directory = (d.path() / "directory").string();
  fs::create_directory(directory);
  const std::string fifo = (d.path() / "fifo").string();
  // Nobody opens this for writing, so a plain blocking open for reading would wait for ever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink(file, d.path() / "to-file");
  // A link to a link, with a relative target that is resolved from the directory the link is in.
  fs::create_symlink("to-file", d.path() / "to-link");
  fs::create_symlink(directory, d.path() / "to-directory");
  fs::create_symlink(d.path() / "missing", d.path() / "dangling");

  // The path with a zero byte at its end would name the existing file if it were cut there as a C
  // string, so it has to be refused by its full length. The trailing slash asks for a directory,
  // which the file is not.
  const struct {
    std::string path;
    bool opened;
  } cases[] = {
      {file, true},
      {empty, true},
      {locked, true},  // root reads a file whatever its mode
      {(d.path() / "to-file").string(), true},
      {(d.path() / "to-link").string(), true},
      {directory, false},
      {(d.path() / "to-directory").string(), false},
      {(d.path() / "dangling").string(), false},
      {(d.path() / "missing").string(), false},
      {fifo, false},  // and the probe does not block on it
      {"/dev/null", false},
      {"", false},
      {file + std::string("\0", 1), false},
      {file + "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder::open_regular_file(c.path).has_value(), c.opened) << c.path;
  }
}

}  // namespace
}  // namespace orlune
