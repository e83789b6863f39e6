/*
 * Runs the RIFF chunk walk, the search for a sub-chunk of LIST INFO and the two probes by path
 * against small files built in memory with the helpers of WaveFixture.h. Each test loops over a
 * table and names the current row through SCOPED_TRACE. The chunk walk runs twice per row, on the
 * bytes and on the same bytes written to disk, and both results must agree. The probes take a
 * path, so their rows go through a temporary directory first.
 */
#include "sound/WaveReader.h"

#include <gtest/gtest.h>

#include "WaveFixture.h"
#include "support/TempDir.h"

namespace conveyor::sound {
namespace {

using namespace conveyor::test;

// A size that claims too much is tolerated, but a chunk beyond the RIFF span is not looked for. In
// the last row the true RIFF size is 38 (4 for "WAVE", 24 for fmt, 10 for data); 10 less gives 28,
// which ends just before the data chunk, so nothing is found although its bytes are in the file.
TEST(FindWaveChunks, Cases) {
  // An odd length on purpose: Chunk stores 7 as the size and appends a zero byte, and the expected
  // dataLength is 8.
  const Bytes data7 = {1, 2, 3, 4, 5, 6, 7};
  const struct {
    const char* name;
    Bytes file;
    bool found;
    // Expected length after clipping to the bytes present, pad byte included: a chunk that claims
    // 1000 but holds 3 bytes and a pad gives 4. Compared only in rows with `found` set.
    std::size_t dataLength;
  } cases[] = {
      {"plain", Riff({Fmt(1, 1, 8000, 8), Chunk("data", {9, 9, 9, 9})}), true, 4},
      {"data before fmt", Riff({Chunk("data", {9, 9}), Fmt(1, 2, 44100, 16)}), true, 2},
      {"odd data size 7 counts its pad", Riff({Fmt(1, 1, 8000, 8), Chunk("data", data7)}), true, 8},
      {"RIFF size 8 too large", Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2})}, 8), true, 2},
      {"RIFF size 9 too large: odd, so its span is 10 over",
       Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2})}, 9), true, 2},
      {"RIFF size 7 too large", Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2})}, 7), true, 2},
      {"RIFF size 10 too large", Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2})}, 10), true, 2},
      // As sox or arecord leave a WAVE written to a pipe.
      {"written through a pipe: RIFF and data sizes far past the end",
       Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2, 3, 4}, 0x7FFFF000 - 4)}, 0x7FFFF000), true,
       4},
      {"no data chunk", Riff({Fmt(1, 1, 8000, 8), Chunk("LIST", {'I', 'N', 'F', 'O'})}), false, 0},
      {"short file", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V'}, false, 0},
      {"data runs past the end: what is there",
       Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2, 3}, 1000)}, 6), true, 4},
      {"fmt cut short",
       Riff({Chunk("data", {1, 2}), Bytes{'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0}}, 4), false, 0},
      {"data past the RIFF span is not seen",
       Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2})}, -10), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = FindWaveChunks(c.file);
    // Must stay an ASSERT: the lines below dereference both results when `found` is set, and that
    // needs them to hold a value.
    ASSERT_EQ(chunks.has_value(), c.found);
    {  // read from disk piecewise, the same walk
      test::TempDir dir;
      test::WriteFileBytes(dir / "in.wav", c.file);
      WaveFileReader file;
      // Open succeeds for every row, even the short file; a file without usable chunks shows only
      // in the empty result of Chunks.
      ASSERT_TRUE(file.Open(dir / "in.wav"));
      const auto fromDisk = file.Chunks();
      ASSERT_EQ(fromDisk.has_value(), c.found);
      if (c.found) {
        // The table lists no offsets, so the walk in memory serves as the reference for the one on
        // disk.
        EXPECT_EQ(fromDisk->dataOffset, chunks->dataOffset);
        EXPECT_EQ(fromDisk->dataLength, chunks->dataLength);
      }
    }
    if (c.found) {
      EXPECT_EQ(chunks->dataLength, c.dataLength);
      // Holds whatever the size fields claim, also for the piped row whose data size is close to 2
      // GiB.
      EXPECT_LE(chunks->dataOffset + chunks->dataLength, c.file.size());
    }
  }
  // The table checks lengths only; this checks the decoded format, with fmt behind the data so
  // that the walk has to go on past it. blockAlign is 2 channels x 2 bytes = 4.
  const auto stereo = FindWaveChunks(Riff({Chunk("data", {9, 9}), Fmt(1, 2, 44100, 16)}));
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->format.channels, 2);
  EXPECT_EQ(stereo->format.sampleRate, 44100u);
  EXPECT_EQ(stereo->format.bitsPerSample, 16);
  EXPECT_EQ(stereo->format.blockAlign, 4);
}

// Stricter than FindWaveChunks about the RIFF size: 8 too many is accepted there and refused here.
// Looser about nesting: an ICOP that follows the INFO list at top level counts as found, while one
// inside an "adtl" list does not.
TEST(FindInfoSubchunk, Cases) {
  const Bytes icop = Chunk("ICOP", {'(', 'c', ')', 0});
  // Five bytes, so a pad byte follows; in the first row ICOP is reached only if the walk steps
  // over 8 + 5 + 1 = 14 bytes.
  const Bytes name = Chunk("INAM", {'m', 'e', 'm', 'o', 0});
  const struct {
    const char* name;
    Bytes file;
    bool found;
  } cases[] = {
      {"ICOP in LIST INFO",
       Riff({Fmt(1, 1, 8000, 8), List("INFO", {name, icop}), Chunk("data", {1, 2})}), true},
      {"ICOP in another list",
       Riff({Fmt(1, 1, 8000, 8), List("adtl", {icop}), Chunk("data", {1, 2})}), false},
      {"top-level chunk after INFO compared too", Riff({List("INFO", {name}), icop}), true},
      {"no list", Riff({Fmt(1, 1, 8000, 8), Chunk("data", {1, 2})}), false},
      {"RIFF size must be exact", Riff({List("INFO", {icop})}, 8), false},
      {"short file", Bytes{'R', 'I', 'F', 'F'}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindInfoSubchunk(c.file, {'I', 'C', 'O', 'P'}), c.found);
  }
}

// NotPcm wins over HasCopyright when both apply. PlainPcm is also the answer for files that are no
// WAVE at all, so the verdict means something only together with the kind.
TEST(SoundProbes, KindAndVerdict) {
  const Bytes icop = List("INFO", {Chunk("ICOP", {'c', 0})});
  const struct {
    const char* name;
    Bytes file;
    SoundFileKind kind;
    SoundFormatVerdict verdict;
  } cases[] = {
      {"plain PCM", Pcm(8000, 1, 8, {128, 130}), SoundFileKind::RiffWave,
       SoundFormatVerdict::PlainPcm},
      {"copyright note", Riff({Fmt(1, 1, 8000, 8), icop, Chunk("data", {1, 2})}),
       SoundFileKind::RiffWave, SoundFormatVerdict::HasCopyright},
      {"not PCM comes first", Riff({Fmt(2, 1, 8000, 8), icop, Chunk("data", {1, 2})}),
       SoundFileKind::RiffWave, SoundFormatVerdict::NotPcm},
      {"no data chunk", Riff({Fmt(1, 1, 8000, 8)}), SoundFileKind::RiffWave,
       SoundFormatVerdict::PlainPcm},
      // PCM in the extensible layout, and floating point, are taken as PCM is.
      {"extensible PCM", Riff({ExtensibleFmt(1, 6, 8000, 24), Chunk("data", {1, 2})}),
       SoundFileKind::RiffWave, SoundFormatVerdict::PlainPcm},
      {"floating point", Riff({Fmt(3, 1, 8000, 32), Chunk("data", {1, 2})}),
       SoundFileKind::RiffWave, SoundFormatVerdict::PlainPcm},
      {"extensible mu-law", Riff({ExtensibleFmt(7, 1, 8000, 8), Chunk("data", {1, 2})}),
       SoundFileKind::RiffWave, SoundFormatVerdict::NotPcm},
      {"extensible, no sub-format", Riff({Fmt(0xFFFE, 1, 8000, 16), Chunk("data", {1, 2})}),
       SoundFileKind::RiffWave, SoundFormatVerdict::NotPcm},
      {"AIFF", Riff({}, 0, "AIFF", "FORM"), SoundFileKind::Aiff, SoundFormatVerdict::PlainPcm},
      {"FORM without AIFF", Riff({}, 0, "AIFC", "FORM"), SoundFileKind::OtherKind,
       SoundFormatVerdict::PlainPcm},
      {"short file", Bytes{'R', 'I', 'F', 'F', 0}, SoundFileKind::OtherKind,
       SoundFormatVerdict::PlainPcm},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Every row gets the same file name, the AIFF one included, so the kind can come only from the
    // content.
    WriteFileBytes(dir / "s.wav", c.file);
    EXPECT_EQ(ProbeSoundFileKind(dir / "s.wav"), c.kind);
    EXPECT_EQ(ProbeSoundFormat(dir / "s.wav"), c.verdict);
  }
  TempDir dir;
  // A file that cannot be opened gets the same two answers as one of an unknown kind.
  EXPECT_EQ(ProbeSoundFileKind(dir / "missing.wav"), SoundFileKind::OtherKind);
  EXPECT_EQ(ProbeSoundFormat(dir / "missing.wav"), SoundFormatVerdict::PlainPcm);
}

}  // namespace
}  // namespace conveyor::sound
