/*
 * Decodes one compressed sound from a file descriptor into interleaved 16-bit samples. Open maps
 * the signature to a demuxer, picks the first audio stream, opens its decoder and settles the
 * output rate and channels. Read then works backwards from the output: it empties the resampler
 * first, then the decoder, and fetches another packet only when both have nothing to give. They
 * share State, whose ReadPacket and Seek serve libavformat's reads and whose deadline is set anew
 * by Open and by each Read. The end of the file passes through demuxed, drained and flushed, in
 * that order.
 */
#include "audio/AudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "sound/SoundSignature.h"

namespace conveyor::audio {
namespace {

using Clock = std::chrono::steady_clock;
using sound::SoundSignature;

// The one demuxer each signature may open, and the decoders memos are made
// from. Nothing else of libavformat's is ever asked.
const char* Demuxer(int signature) {
  switch (static_cast<SoundSignature>(signature)) {
    case SoundSignature::kIsoMedia:
      return "mov";
    case SoundSignature::kOgg:
      return "ogg";
    case SoundSignature::kMp3:
      return "mp3";
    case SoundSignature::kFlac:
      return "flac";
    case SoundSignature::kAmr:
      return "amr";
    case SoundSignature::kAdts:
      return "aac";
    default:
      return nullptr;
  }
}

// Open gives this list to both the demuxing and the decoding context. avcodec_open2 fails for a
// decoder missing from it, so a coding added to Taken needs its decoder's name here too.
constexpr const char* kDecoders =
    "aac,aac_fixed,opus,libopus,vorbis,libvorbis,mp3float,mp3,flac,"
    "amrnb,amrwb,libopencore_amrnb,libopencore_amrwb";

// An accepted container can still hold some other coding, so Open checks the stream's codec here
// before looking for a decoder.
bool Taken(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
      return true;
    default:
      return false;
  }
}

// References to other files (an MP4's data references, a playlist) are
// never opened: only our own reads of the descriptor are.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// swr_convert counts in int: room for 3000000000 frames is asked for as 2147483647, and the
// caller's loop asks for the rest.
int ClampToInt(std::uint64_t v) { return static_cast<int>(std::min<std::uint64_t>(v, 0x7FFFFFFF)); }

}  // namespace

struct CompressedSound::State {
  // Borrowed: the destructor does not close it, so it must stay open as long as the sound is being
  // read.
  int fd = -1;
  // position never passes length: Seek refuses to go there and ReadPacket cuts its request.
  // bytesRead counts bytes again when they are reread after a seek.
  std::uint64_t length = 0, position = 0, bytesRead = 0;
  Clock::time_point deadline;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int rate = 0, channels = 0;
  AVChannelLayout outLayout{};
  // The resampler's input as last set up.
  int inRate = 0, inFormat = -1;
  AVChannelLayout inLayout{};
  // demuxed: the file has no more packets. drained: the decoder has no more frames. flushed: the
  // resampler's tail has been taken.
  bool demuxed = false, flushed = false, drained = false;
  std::vector<const std::uint8_t*> planes;

  ~State() {
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    // Closed before the I/O context, which the format context still refers to through pb.
    if (format != nullptr) avformat_close_input(&format);  // not the custom I/O
    // libavformat may have replaced the buffer Open allocated, so the context's current one is
    // freed; avio_context_free leaves it alone.
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
  }

  static int ReadPacket(void* opaque, std::uint8_t* into, int size) {
    auto* s = static_cast<State*>(opaque);
    if (s->position >= s->length) return AVERROR_EOF;
    // With length 100000 and position 98304, a request for 32768 bytes becomes 1696. pread then
    // leaves the descriptor's own offset untouched.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, s->length - s->position));
    for (;;) {
      const ssize_t n = ::pread(s->fd, into, wanted, static_cast<off_t>(s->position));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return AVERROR(errno);
      if (n == 0) return AVERROR_EOF;  // cut short since it was opened
      s->position += static_cast<std::uint64_t>(n);
      s->bytesRead += static_cast<std::uint64_t>(n);
      return static_cast<int>(n);
    }
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<State*>(opaque);
    const auto length = static_cast<std::int64_t>(s->length);
    std::int64_t to = 0;
    // AVSEEK_FORCE is only a flag on top of whence, so it is masked off first. AVSEEK_SIZE asks
    // for the length and moves nothing.
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return length;
      case SEEK_SET:
        to = offset;
        break;
      case SEEK_CUR:
        to = static_cast<std::int64_t>(s->position) + offset;
        break;
      case SEEK_END:
        to = length + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    // Going exactly to the end is allowed; the next read then reports the end of the file.
    if (to < 0 || to > length) return AVERROR(EINVAL);
    s->position = static_cast<std::uint64_t>(to);
    return to;
  }
  // A nonzero result makes libavformat give up what it is doing; Late then lets Open and Read
  // report that time ran out instead of a corrupt file.
  static int Interrupt(void* opaque) {
    return Clock::now() > static_cast<const State*>(opaque)->deadline ? 1 : 0;
  }
  bool Late() const { return Clock::now() > deadline; }

  // The resampler for the frame's format, rate and layout, made anew when
  // they change (an MP3 may change its rate between frames).
  int SetUpResampler(const AVFrame* f) {
    if (swr != nullptr && inRate == f->sample_rate && inFormat == f->format &&
        av_channel_layout_compare(&inLayout, &f->ch_layout) == 0)
      return 0;
    // From here until swr_init succeeds no resampler is kept, so after a failure the check above
    // cannot match on old settings.
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    AVChannelLayout layout{};
    // A frame may give only a channel count; 2 then becomes plain stereo. Without a count there is
    // nothing to build a layout from.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
      if (f->ch_layout.nb_channels <= 0) return kAudioCorrupt;
      av_channel_layout_default(&layout, f->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&layout, &f->ch_layout) < 0) {
      return kAudioNoMemory;
    }
    if (f->sample_rate <= 0 || f->sample_rate > 768000) {
      av_channel_layout_uninit(&layout);
      return kAudioCorrupt;
    }
    const int made =
        swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, rate, &layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    if (made < 0 || swr_init(swr) < 0) {
      av_channel_layout_uninit(&layout);
      swr_free(&swr);
      return kAudioCorrupt;
    }
    // The struct copy hands over what layout owns, so it is not uninitialised here as it is on the
    // failure paths.
    inLayout = layout;
    inRate = f->sample_rate;
    inFormat = f->format;
    return 0;
  }
};

CompressedSound::CompressedSound(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because unique_ptr must be able to delete it.
CompressedSound::~CompressedSound() = default;

std::uint64_t CompressedSound::BytesRead() const { return state_->bytesRead; }

// The code starts as kAudioNoMemory, so each bare return of null reports that; other failures set
// their own code first. On failure State's destructor releases whatever has been made so far.
std::unique_ptr<CompressedSound> CompressedSound::Open(int fd, std::uint64_t length, int signature,
                                                       int rate, int channels, int* code) {
  *code = kAudioNoMemory;
  const char* demuxerName = Demuxer(signature);
  if (demuxerName == nullptr) {
    *code = kAudioNotTaken;
    return nullptr;
  }
  const AVInputFormat* demuxer = av_find_input_format(demuxerName);
  if (demuxer == nullptr) {
    *code = kAudioNotTaken;
    return nullptr;
  }
  // Both settings hold for the whole process, not just for this sound. A single allocation beyond
  // the limit fails as if memory had run out.
  av_max_alloc(kMaxAllocation);
  av_log_set_level(AV_LOG_QUIET);
  auto s = std::make_unique<State>();
  s->fd = fd;
  s->length = length;
  s->deadline = Clock::now() + kOpenTime;
  constexpr int kBuffer = 32 * 1024;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  if (buffer == nullptr) return nullptr;
  s->io =
      avio_alloc_context(buffer, kBuffer, 0, s.get(), &State::ReadPacket, nullptr, &State::Seek);
  if (s->io == nullptr) {
    // Until the I/O context exists, State does not own the buffer.
    av_free(buffer);
    return nullptr;
  }
  s->io->max_packet_size = kBuffer;
  s->format = avformat_alloc_context();
  if (s->format == nullptr) return nullptr;
  s->format->pb = s->io;
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->format->interrupt_callback = {&State::Interrupt, s.get()};
  s->format->io_open = &RefuseOpen;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", demuxerName, 0);
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  av_dict_set(&options, "codec_whitelist", kDecoders, 0);
  av_dict_set_int(&options, "probesize", kProbeBytes, 0);
  av_dict_set_int(&options, "formatprobesize", kProbeBytes, 0);
  av_dict_set_int(&options, "max_streams", 32, 0);
  // enable_drefs and use_absolute_path are options of the mov demuxer; the others leave them in
  // the dictionary, which is freed after opening.
  av_dict_set(&options, "enable_drefs", "0", 0);
  av_dict_set(&options, "use_absolute_path", "0", 0);
  const int opened = avformat_open_input(&s->format, nullptr, demuxer, &options);
  av_dict_free(&options);
  if (opened < 0) {
    // avformat_open_input frees the context on failure.
    s->format = nullptr;
    *code = opened == AVERROR(ENOMEM) ? kAudioNoMemory
            : s->Late()               ? kAudioTooCostly
                                      : kAudioCorrupt;
    return nullptr;
  }
  for (unsigned i = 0; i < s->format->nb_streams; ++i)
    if (s->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      s->stream = static_cast<int>(i);
      break;
    }
  if (s->stream < 0) {
    // No stream at all is a container that does not hold together.
    *code = s->format->nb_streams == 0 ? kAudioCorrupt : kAudioNoSound;
    return nullptr;
  }
  AVStream* stream = s->format->streams[s->stream];
  if (stream->codecpar->sample_rate <= 0 || stream->codecpar->ch_layout.nb_channels <= 0) {
    // Raw streams (MP3, ADTS) say their rate in their frames: a second of
    // them is read, within the probe's bytes.
    s->format->max_analyze_duration = AV_TIME_BASE;
    if (avformat_find_stream_info(s->format, nullptr) < 0) {
      *code = s->Late() ? kAudioTooCostly : kAudioCorrupt;
      return nullptr;
    }
  }
  for (unsigned i = 0; i < s->format->nb_streams; ++i)
    if (static_cast<int>(i) != s->stream) s->format->streams[i]->discard = AVDISCARD_ALL;
  const AVCodecParameters* par = stream->codecpar;
  const AVCodec* decoder = Taken(par->codec_id) ? avcodec_find_decoder(par->codec_id) : nullptr;
  if (decoder == nullptr) {
    *code = kAudioNotTaken;
    return nullptr;
  }
  s->codec = avcodec_alloc_context3(decoder);
  if (s->codec == nullptr) return nullptr;
  if (avcodec_parameters_to_context(s->codec, par) < 0) return nullptr;
  s->codec->thread_count = 1;
  AVDictionary* codecOptions = nullptr;
  av_dict_set(&codecOptions, "codec_whitelist", kDecoders, 0);
  const int ready = avcodec_open2(s->codec, decoder, &codecOptions);
  av_dict_free(&codecOptions);
  if (ready < 0) {
    *code = ready == AVERROR(ENOMEM) ? kAudioNoMemory : kAudioCorrupt;
    return nullptr;
  }
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (s->packet == nullptr || s->frame == nullptr) return nullptr;

  const int sourceRate = par->sample_rate > 0 ? par->sample_rate : s->codec->sample_rate;
  const int sourceChannels = par->ch_layout.nb_channels;
  if (sourceRate <= 0 || sourceRate > 768000 || sourceChannels <= 0) {
    *code = kAudioCorrupt;
    return nullptr;
  }
  s->rate = rate > 0 ? rate : sourceRate;
  // With channels 0, a six-channel source gives 2 and a mono source 1; a mono source gives 2 when
  // 2 are asked for.
  s->channels = channels > 0 ? std::min(channels, 2) : std::min(sourceChannels, 2);
  av_channel_layout_default(&s->outLayout, s->channels);

  // Moving the pointer leaves State at its address, which the I/O context and the interrupt
  // callback hold.
  auto sound = std::unique_ptr<CompressedSound>(new CompressedSound(std::move(s)));
  AudioInfo& info = sound->info_;
  info.rate = sound->state_->rate;
  info.channels = sound->state_->channels;
  info.sourceRate = sourceRate;
  info.sourceChannels = sourceChannels;
  const AVFormatContext* fc = sound->state_->format;
  // A duration of 480000 in units of 1/48000 is 10 seconds. With neither duration known, seconds
  // stays at -1.
  if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
    info.seconds =
        static_cast<double>(stream->duration) * stream->time_base.num / stream->time_base.den;
  else if (fc->duration > 0)
    info.seconds = static_cast<double>(fc->duration) / AV_TIME_BASE;
  // An MP4's track says its length in samples (its last frame padded past
  // it); a raw stream's length is guessed from its bit rate.
  info.exact = info.seconds > 0 && std::strcmp(demuxerName, "mov") == 0 ? 1 : 0;
  std::snprintf(info.codec, sizeof info.codec, "%s", decoder->name);
  std::snprintf(info.container, sizeof info.container, "%s", demuxerName);
  *code = kAudioOk;
  return sound;
}

// The buffer needs room for frames times channels samples. Fewer frames than asked for come back
// only at the end of the sound; an error returns its negated code, even if samples were already
// written in this call.
long CompressedSound::Read(std::int16_t* into, long frames) {
  State& s = *state_;
  s.deadline = Clock::now() + kReadTime;
  long done = 0;
  const auto take = [&](const std::uint8_t** input, int count) -> int {
    // What the resampler holds comes out first; the rest waits in it.
    while (done < frames) {
      // done counts frames, the pointer samples: after 100 stereo frames the next one goes to into
      // + 200.
      std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(into + done * s.channels)};
      const int n = swr_convert(s.swr, out, ClampToInt(static_cast<std::uint64_t>(frames - done)),
                                input, count);
      if (n < 0) return kAudioCorrupt;
      done += n;
      input = nullptr, count = 0;
      if (n == 0) break;
    }
    return 0;
  };
  while (done < frames) {
    if (s.Late()) return -kAudioTooCostly;
    // Samples the resampler still holds.
    if (s.swr != nullptr && swr_get_out_samples(s.swr, 0) > 0) {
      if (const int bad = take(nullptr, 0)) return -bad;
      if (done >= frames) break;
    }
    if (s.drained) {
      // The resampler's tail, once, then the end.
      if (s.swr != nullptr && !s.flushed) {
        s.flushed = true;
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(into + done * s.channels)};
        const int n = swr_convert(s.swr, out, ClampToInt(static_cast<std::uint64_t>(frames - done)),
                                  nullptr, 0);
        if (n < 0) return -kAudioCorrupt;
        done += n;
        // A tail that did not fit leaves flushed false, so the next call goes on with it.
        if (n > 0) s.flushed = swr_get_out_samples(s.swr, 0) <= 0;
        continue;
      }
      break;
    }
    // One packet can give several frames, so the decoder is emptied before more is sent; it then
    // has room for the next packet.
    const int received = avcodec_receive_frame(s.codec, s.frame);
    if (received == 0) {
      if (const int bad = s.SetUpResampler(s.frame)) return -bad;
      // Planar samples have a plane for each channel, packed ones one.
      const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(s.frame->format)) != 0
                             ? s.frame->ch_layout.nb_channels
                             : 1;
      // extended_data is used because data has room for only eight pointers. Planar samples in six
      // channels give six pointers here, packed ones a single pointer.
      s.planes.assign(s.frame->extended_data, s.frame->extended_data + planes);
      const int bad = take(s.planes.data(), s.frame->nb_samples);
      av_frame_unref(s.frame);
      if (bad) return -bad;
      continue;
    }
    if (received == AVERROR_EOF) {
      s.drained = true;
      continue;
    }
    if (received != AVERROR(EAGAIN))
      return received == AVERROR(ENOMEM) ? -kAudioNoMemory : -kAudioCorrupt;
    // No packets are left to satisfy the decoder, so its asking for more counts as its end too.
    if (s.demuxed) {
      s.drained = true;
      continue;
    }
    const int got = av_read_frame(s.format, s.packet);
    if (got == AVERROR_EOF) {
      s.demuxed = true;
      avcodec_send_packet(s.codec, nullptr);  // the decoder's last frames
      continue;
    }
    if (got < 0) {
      if (s.Late()) return -kAudioTooCostly;
      return got == AVERROR(ENOMEM) ? -kAudioNoMemory : -kAudioCorrupt;
    }
    // The packet is reused for each read, so every path from here on releases its data first.
    if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      continue;
    }
    if (s.packet->size > kMaxPacketBytes) {
      av_packet_unref(s.packet);
      return -kAudioTooCostly;
    }
    // A packet the file holds only part of: the file is cut short.
    if ((s.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
      av_packet_unref(s.packet);
      return -kAudioCorrupt;
    }
    const int sent = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (sent < 0 && sent != AVERROR(EAGAIN))
      return sent == AVERROR(ENOMEM) ? -kAudioNoMemory : -kAudioCorrupt;
  }
  return done;
}

}  // namespace conveyor::audio
