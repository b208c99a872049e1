#include "ui/pictures.hpp"

#include <gdk/gdk.h>

#include <optional>
#include <utility>

#include "decoder/protocol.hpp"
#include "ui/picture_decoder.hpp"

// A paintable with a size of its own around a texture (see
// make_sized_paintable). GObject's type macros want to live outside any
// namespace.
#define ORLUNE_TYPE_SIZED_PAINTABLE (orlune_sized_paintable_get_type())
G_DECLARE_FINAL_TYPE(OrluneSizedPaintable, orlune_sized_paintable, ORLUNE, SIZED_PAINTABLE, GObject)

struct _OrluneSizedPaintable {
  GObject parent_instance;
  GdkTexture* texture;
  int width;
  int height;
  bool keeps_shape;
};

static void orlune_sized_paintable_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot,
                                            double width, double height) {
  auto* self = ORLUNE_SIZED_PAINTABLE(paintable);
  gdk_paintable_snapshot(GDK_PAINTABLE(self->texture), snapshot, width, height);
}

static int orlune_sized_paintable_get_intrinsic_width(GdkPaintable* paintable) {
  return ORLUNE_SIZED_PAINTABLE(paintable)->width;
}

static int orlune_sized_paintable_get_intrinsic_height(GdkPaintable* paintable) {
  return ORLUNE_SIZED_PAINTABLE(paintable)->height;
}

// Without a shape of its own, a picture widget asks for exactly the
// paintable's size whatever width it is given, instead of growing in height
// with the width a vertical box hands it.
static double orlune_sized_paintable_get_intrinsic_aspect_ratio(GdkPaintable* paintable) {
  auto* self = ORLUNE_SIZED_PAINTABLE(paintable);
  return self->keeps_shape ? static_cast<double>(self->width) / self->height : 0.0;
}

static GdkPaintableFlags orlune_sized_paintable_get_flags(GdkPaintable*) {
  return static_cast<GdkPaintableFlags>(GDK_PAINTABLE_STATIC_SIZE | GDK_PAINTABLE_STATIC_CONTENTS);
}

static void orlune_sized_paintable_init_interface(GdkPaintableInterface* iface) {
  iface->snapshot = orlune_sized_paintable_snapshot;
  iface->get_intrinsic_width = orlune_sized_paintable_get_intrinsic_width;
  iface->get_intrinsic_height = orlune_sized_paintable_get_intrinsic_height;
  iface->get_intrinsic_aspect_ratio = orlune_sized_paintable_get_intrinsic_aspect_ratio;
  iface->get_flags = orlune_sized_paintable_get_flags;
}

G_DEFINE_TYPE_WITH_CODE(OrluneSizedPaintable, orlune_sized_paintable, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE,
                                              orlune_sized_paintable_init_interface))

static void orlune_sized_paintable_dispose(GObject* object) {
  g_clear_object(&ORLUNE_SIZED_PAINTABLE(object)->texture);
  G_OBJECT_CLASS(orlune_sized_paintable_parent_class)->dispose(object);
}

static void orlune_sized_paintable_class_init(OrluneSizedPaintableClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = orlune_sized_paintable_dispose;
}

static void orlune_sized_paintable_init(OrluneSizedPaintable*) {}

namespace orlune::ui {

namespace {

// One picture on its way: asked for on the main thread, looked for and
// decoded on a worker thread, answered on the main thread.
struct DecodeJob {
  AvatarCandidates picture;
  PictureLimits limits;
  PictureFit fit;
  std::function<void(DecodedTexture)> done;
  // The outcome, filled in by the worker: pixels (none when no candidate
  // was there) or the failure.
  struct Pixels {
    int width = 0;
    int height = 0;
    GBytes* bytes = nullptr;
  };
  std::expected<Pixels, PictureFailure> outcome = Pixels{};

  ~DecodeJob() {
    if (outcome && outcome->bytes != nullptr) g_bytes_unref(outcome->bytes);
  }
};

std::expected<DecodeJob::Pixels, PictureFailure> decode_in_decoder(const DecodeJob& job) {
  const decoder::DecodeRequest request{.limits = job.limits,
                                       .fit = job.fit,
                                       .searched = job.picture.searched,
                                       .candidates = job.picture.paths};
  auto path_of = [&](std::optional<std::size_t> candidate) {
    return job.picture.paths.at(candidate.value_or(0));
  };
  auto reply = decode_with_spare_decoder(picture_decoder_program(), request);
  if (!reply) {
    return std::unexpected(PictureFailure{path_of(reply.error().candidate), reply.error().reason});
  }
  if (auto* refused = std::get_if<decoder::reply::Refused>(&*reply)) {
    return std::unexpected(PictureFailure{path_of(refused->candidate), refused->reason});
  }
  if (auto* picture = std::get_if<decoder::reply::Picture>(&*reply)) {
    return DecodeJob::Pixels{picture->width, picture->height,
                             g_bytes_new(picture->pixels.data(), picture->pixels.size())};
  }
  return DecodeJob::Pixels{};
}

void decode_job_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<DecodeJob*>(task_data);
  job->outcome = decode_in_decoder(*job);
  g_task_return_boolean(task, TRUE);
}

void decode_job_done(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  auto* job = static_cast<DecodeJob*>(g_task_get_task_data(task));
  if (!job->outcome) {
    job->done(std::unexpected(std::move(job->outcome.error())));
    return;
  }
  if (job->outcome->bytes == nullptr) {
    job->done(Glib::RefPtr<Gdk::Texture>());
    return;
  }
  // The decoder sends 8-bit RGBA, not premultiplied, with no padding.
  const DecodeJob::Pixels& pixels = *job->outcome;
  job->done(Glib::wrap(gdk_memory_texture_new(pixels.width, pixels.height, GDK_MEMORY_R8G8B8A8,
                                              pixels.bytes, static_cast<gsize>(pixels.width) * 4)));
}

}  // namespace

void decode_picture_async(AvatarCandidates picture, PictureLimits limits, PictureFit fit,
                          std::function<void(DecodedTexture)> done) {
  GTask* task = g_task_new(nullptr, nullptr, decode_job_done, nullptr);
  g_task_set_task_data(task, new DecodeJob{std::move(picture), limits, fit, std::move(done)},
                       [](gpointer job) { delete static_cast<DecodeJob*>(job); });
  g_task_run_in_thread(task, decode_job_in_thread);
  g_object_unref(task);
}

Glib::RefPtr<Gdk::Paintable> make_sized_paintable(const Glib::RefPtr<Gdk::Texture>& texture,
                                                  int width, int height, PaintableShape shape) {
  auto* paintable = ORLUNE_SIZED_PAINTABLE(g_object_new(ORLUNE_TYPE_SIZED_PAINTABLE, nullptr));
  paintable->texture = GDK_TEXTURE(g_object_ref(texture->gobj()));
  paintable->width = width;
  paintable->height = height;
  paintable->keeps_shape = shape == PaintableShape::Kept;
  return Glib::wrap(GDK_PAINTABLE(paintable));
}

Glib::RefPtr<Gdk::Texture> texture_of(const Glib::RefPtr<Gdk::Paintable>& paintable) {
  if (!paintable || !ORLUNE_IS_SIZED_PAINTABLE(paintable->gobj())) return {};
  return Glib::wrap(ORLUNE_SIZED_PAINTABLE(paintable->gobj())->texture, true);
}

}  // namespace orlune::ui
