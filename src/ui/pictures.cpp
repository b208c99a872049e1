/*
 * Turns a list of candidate picture files into a texture without blocking the calling thread, and
 * wraps textures so that they report a chosen size. Each request becomes a DecodeJob owned by a
 * GTask: the caller's thread fills in the request, a worker runs the decoder and writes the
 * outcome, and the task's callback reads it and calls `done`. The job has no lock; the hand-over
 * through the task keeps the two threads from using it at once. The spare decoder is shared by all
 * jobs of one PictureDecoder and its copies.
 */
#include "ui/pictures.hpp"

#include <gdk/gdk.h>

#include <optional>
#include <utility>

#include "decoder/client.hpp"
#include "decoder/protocol.hpp"

namespace orlune::ui {

namespace {

// A texture drawn at a size of its own (see make_sized_paintable).
class SizedPaintable : public Gdk::Paintable, public Glib::Object {
 public:
  static Glib::RefPtr<SizedPaintable> create(const Glib::RefPtr<Gdk::Texture>& texture, int width,
                                             int height, PaintableShape shape) {
    // Takes over the reference the new object is born with; adding another would leak it.
    return Glib::make_refptr_for_instance(new SizedPaintable(texture, width, height, shape));
  }

 protected:
  // The typeid gives the class a GType of its own, which glibmm needs to route GTK's calls to the
  // overrides below.
  SizedPaintable(const Glib::RefPtr<Gdk::Texture>& texture, int width, int height,
                 PaintableShape shape)
      : Glib::ObjectBase(typeid(SizedPaintable)),
        texture_(texture),
        width_(width),
        height_(height),
        shape_(shape) {}

  void snapshot_vfunc(const Glib::RefPtr<Gdk::Snapshot>& snapshot, double width,
                      double height) override {
    // Draws at the size the widget asks for, not at width_ x height_, which only advise the
    // layout.
    texture_->snapshot(snapshot, width, height);
  }
  int get_intrinsic_width_vfunc() const override { return width_; }
  int get_intrinsic_height_vfunc() const override { return height_; }
  // Without a shape of its own, a picture widget asks for exactly the
  // paintable's size whatever width it is given, instead of growing in
  // height with the width a vertical box hands it.
  double get_intrinsic_aspect_ratio_vfunc() const override {
    // The cast keeps the fraction: 96 x 64 gives 1.5, where integer division would give 1. 0.0
    // tells GTK there is no ratio.
    return shape_ == PaintableShape::Kept ? static_cast<double>(width_) / height_ : 0.0;
  }
  // Holds because no member changes after construction; a setter would have to drop these flags
  // and signal the change.
  Flags get_flags_vfunc() const override { return Flags::STATIC_SIZE | Flags::STATIC_CONTENTS; }

 private:
  Glib::RefPtr<Gdk::Texture> texture_;
  int width_;
  int height_;
  PaintableShape shape_;
};

}  // namespace

namespace {

// One picture on its way: asked for on the main thread, looked for and
// decoded on a worker thread, answered on the main thread.
struct DecodeJob {
  AvatarCandidates picture;
  PictureLimits limits;
  PictureFit fit;
  // Shared with other jobs and read on worker threads, so it stays const.
  std::shared_ptr<const std::vector<std::string>> formats;
  std::function<void(DecodedTexture)> done;
  std::shared_ptr<decoder::SpareDecoder> decoders;
  // The outcome, filled in by the worker: pixels (none when no candidate
  // was there) or the failure.
  struct Pixels {
    int width = 0;
    int height = 0;
    // An owned reference that copying Pixels does not count; only the job's destructor releases
    // it.
    GBytes* bytes = nullptr;
  };
  std::expected<Pixels, PictureFailure> outcome = Pixels{};

  // Runs when the task drops its data. A texture made from the bytes has its own reference and
  // outlives the job.
  ~DecodeJob() {
    if (outcome && outcome->bytes != nullptr) g_bytes_unref(outcome->bytes);
  }
};

// Runs on the worker and folds what the decoder can answer into three outcomes: a failure with a
// path and reason, pixels, or empty Pixels when no candidate was found.
std::expected<DecodeJob::Pixels, PictureFailure> decode_in_decoder(const DecodeJob& job) {
  const decoder::DecodeRequest request{.limits = job.limits,
                                       .fit = job.fit,
                                       .formats = *job.formats,
                                       .searched = job.picture.searched,
                                       .candidates = job.picture.paths};
  // A failure that names no candidate is reported against the first path.
  auto path_of = [&](std::optional<std::size_t> candidate) {
    return job.picture.paths.at(candidate.value_or(0));
  };
  auto reply = job.decoders->decode(request);
  if (!reply) {
    return std::unexpected(PictureFailure{path_of(reply.error().candidate), reply.error().reason});
  }
  if (auto* refused = std::get_if<decoder::reply::Refused>(&*reply)) {
    return std::unexpected(PictureFailure{path_of(refused->candidate), refused->reason});
  }
  if (auto* picture = std::get_if<decoder::reply::Picture>(&*reply)) {
    // Copies the pixels, since the reply that holds them ends with this function.
    return DecodeJob::Pixels{picture->width, picture->height,
                             g_bytes_new(picture->pixels.data(), picture->pixels.size())};
  }
  return DecodeJob::Pixels{};
}

// The outcome must be written before the task returns, because that lets the callback read it and
// the job be freed. Starting the next spare comes last, so the finished picture does not wait for
// it.
void decode_job_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<DecodeJob*>(task_data);
  job->outcome = decode_in_decoder(*job);
  // The job may be gone once returned.
  const std::shared_ptr<decoder::SpareDecoder> decoders = job->decoders;
  g_task_return_boolean(task, TRUE);
  decoders->start_spare();
}

// The task's boolean carries nothing and is not read; success or failure lies in the job's
// outcome.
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
  // The last argument is the row length in bytes: 64 pixels wide gives 256. The texture takes its
  // own reference to the bytes, and the wrapper takes over the new texture.
  job->done(Glib::wrap(gdk_memory_texture_new(pixels.width, pixels.height, GDK_MEMORY_R8G8B8A8,
                                              pixels.bytes, static_cast<gsize>(pixels.width) * 4)));
}

// Both captures are shared pointers, so copying the returned function copies neither the formats
// nor the decoder.
PictureDecoder decoder_with(std::shared_ptr<decoder::SpareDecoder> decoders,
                            std::vector<std::string> formats) {
  return [decoders = std::move(decoders),
          allowed = std::make_shared<const std::vector<std::string>>(std::move(formats))](
             AvatarCandidates picture, PictureLimits limits, PictureFit fit,
             std::function<void(DecodedTexture)> done) {
    GTask* task = g_task_new(nullptr, nullptr, decode_job_done, nullptr);
    // `allowed` and `decoders` are copied rather than moved, as the function may be called again.
    g_task_set_task_data(
        task, new DecodeJob{std::move(picture), limits, fit, allowed, std::move(done), decoders},
        [](gpointer job) { delete static_cast<DecodeJob*>(job); });
    g_task_run_in_thread(task, decode_job_in_thread);
    // The running task keeps a reference of its own until the callback is done; dropping this one
    // lets the job be freed after that.
    g_object_unref(task);
  };
}

// Gives no result, as its task has no callback to receive one.
void release_in_thread(GTask*, gpointer, gpointer task_data, GCancellable*) {
  (*static_cast<std::shared_ptr<decoder::SpareDecoder>*>(task_data))->release_spares();
}

}  // namespace

PictureDecoder confined_picture_decoder(std::vector<std::string> formats) {
  return decoder_with(std::make_shared<decoder::SpareDecoder>(decoder::picture_decoder_program()),
                      std::move(formats));
}

HeldPictureDecoder confined_picture_decoder_held(std::vector<std::string> formats) {
  auto decoders = std::make_shared<decoder::SpareDecoder>(decoder::picture_decoder_program(),
                                                          decoder::SpareDecoder::SpareStart::Held);
  // Holds the same SpareDecoder as the returned decoder, so releasing here affects pictures asked
  // for there.
  auto release = [decoders] {
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    // The task holds the decoders until the spare is started.
    g_task_set_task_data(
        task, new std::shared_ptr<decoder::SpareDecoder>(decoders),
        [](gpointer held) { delete static_cast<std::shared_ptr<decoder::SpareDecoder>*>(held); });
    g_task_run_in_thread(task, release_in_thread);
    g_object_unref(task);
  };
  return {decoder_with(decoders, std::move(formats)), std::move(release)};
}

Glib::RefPtr<Gdk::Paintable> make_sized_paintable(const Glib::RefPtr<Gdk::Texture>& texture,
                                                  int width, int height, PaintableShape shape) {
  return SizedPaintable::create(texture, width, height, shape);
}

}  // namespace orlune::ui
