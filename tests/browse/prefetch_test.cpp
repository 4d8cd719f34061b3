// Decoding ahead: what an open takes from it is byte for byte what the open
// would have decoded itself; a changed, damaged or unwanted file is left to
// the open, which then behaves as without it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/ImagePrefetcher.h"
#include "tests/browse/browse_fixture.h"

namespace {

namespace fs = std::filesystem;
using browse_test::ColdOpenBytes;
using browse_test::DocumentList;
using browse_test::PictureBytes;
using browse_test::WriteDamaged;
using browse_test::WriteSmallJpeg;
using namespace std::chrono_literals;

class PrefetchTest : public ::testing::Test {
 protected:
  // Reduces the recorded message boxes to their texts, in the order they came, so that a test can
  // compare them with a plain list.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.boxes)
      texts.push_back(box.text);
    return texts;
  }

  // Declared first, so it is in place before a test opens anything and outlives the folder and the
  // test's own objects.
  framework::ScopedRecordingServices ui;
  testing_support::TempDir dir;
};

// --- Byte identity over the pixel layouts the document holds -----------------

class PrefetchedPicture : public PrefetchTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PrefetchedPicture, IsByteIdenticalToAColdOpen) {
  WriteSmallJpeg(dir.File("a.jpg"));
  // The name sorts the picture after "a.jpg", which makes it the next file and so the one decoded
  // ahead.
  fs::create_symlink(testing_support::CorpusPath(GetParam()), dir.File("b.jpg"));
  DocumentList list;
  list.OpenFolder(dir.path());
  ASSERT_EQ(list.m_nCurrentImage, 0);
  // The 30 seconds are an upper limit, not a delay: the call returns once the work is done, and
  // false fails the test.
  ASSERT_TRUE(list.m_prefetch.WaitIdle(30s));

  list.OnNextImage();
  ASSERT_EQ(list.m_nCurrentImage, 1);
  // Without this the test could pass with nothing decoded ahead, by comparing two ordinary opens.
  EXPECT_EQ(list.m_prefetch.GetStats().taken, 1);
  const std::vector<unsigned char> cold = ColdOpenBytes(dir.File("b.jpg"));
  // Two empty results would compare equal, so the reference must hold something.
  ASSERT_FALSE(cold.empty());
  // Compared inside EXPECT_TRUE so that a failure doesn't print every byte of both pictures.
  EXPECT_TRUE(PictureBytes(list.doc) == cold);
  EXPECT_FALSE(list.doc.IsWorkingPacked());
  EXPECT_FALSE(list.doc.IsModified());
  EXPECT_TRUE(ui.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PrefetchedPicture,
                         ::testing::Values("baseline_420_227x149.jpg",  // rows padded
                                           "grey_512x512.jpg",          // one component
                                           "cmyk_adobe0_600x397.jpg",   // four components
                                           "progressive_odd_1443x1071.jpg",
                                           "orientation6_450x600.jpg"),  // turned upright
                         [](const ::testing::TestParamInfo<const char*>& case_info) {
                           const std::string file = case_info.param;
                           // Takes the part before the first underscore,
                           // "baseline_420_227x149.jpg" giving "baseline". These parts must differ
                           // from each other, as googletest demands unique names.
                           return file.substr(0, file.find('_'));
                         });

// --- A file changed after it was decoded ahead --------------------------------

struct ChangeCase {
  const char* name;
  bool new_content;  // false: the same bytes, only a later modification time
};

class ChangedFile : public PrefetchTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedFile, IsDecodedAgainByTheOpen) {
  WriteSmallJpeg(dir.File("a.jpg"), 24, 16, 1);
  WriteSmallJpeg(dir.File("b.jpg"), 24, 16, 2);
  DocumentList list;
  list.OpenFolder(dir.path());
  // The old version must be fully decoded before the file changes; otherwise the worker might read
  // the new one and nothing would be stale.
  ASSERT_TRUE(list.m_prefetch.WaitIdle(30s));

  if (GetParam().new_content) {
    WriteSmallJpeg(dir.File("b.jpg"), 40, 30, 3);
  } else {
    const auto when = fs::last_write_time(dir.File("b.jpg"));
    // Two seconds are enough to show even where file times are stored coarsely.
    fs::last_write_time(dir.File("b.jpg"), when + 2s);
  }
  list.OnNextImage();
  ASSERT_EQ(list.m_nCurrentImage, 1);
  // The held picture is counted as stale and not as taken, whether the bytes or only the time
  // changed.
  EXPECT_EQ(list.m_prefetch.GetStats().stale, 1);
  EXPECT_EQ(list.m_prefetch.GetStats().taken, 0);
  EXPECT_TRUE(PictureBytes(list.doc) == ColdOpenBytes(dir.File("b.jpg")));
  EXPECT_EQ(list.doc.m_nWidth, GetParam().new_content ? 40 : 24);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedFile,
                         ::testing::Values(ChangeCase{"NewContent", true},
                                           ChangeCase{"NewModificationTime", false}),
                         browse_test::CaseName());

// --- Files that fail, and files the user no longer wants -----------------------

TEST_F(PrefetchTest, DamagedNextFileReportsOnlyWhenTheUserReachesIt) {
  WriteSmallJpeg(dir.File("a.jpg"));
  WriteDamaged(dir.File("b.jpg"));
  WriteSmallJpeg(dir.File("c.jpg"));
  DocumentList list;
  list.OpenFolder(dir.path());
  ASSERT_TRUE(list.m_prefetch.WaitIdle(30s));
  // The failure is counted but kept quiet, because the user is still looking at the first file.
  EXPECT_EQ(list.m_prefetch.GetStats().failed, 1);
  EXPECT_TRUE(ui.boxes.empty());

  list.OnNextImage();
  EXPECT_EQ(Boxes(), std::vector<std::string>{kErrorOpeningJpeg});
  // One step moves from 0 to 2: the damaged file is reported once and passed over.
  EXPECT_EQ(list.m_nCurrentImage, 2);
  EXPECT_EQ(list.doc.GetPathName(), dir.File("c.jpg"));
}

TEST_F(PrefetchTest, PrevDecodesBackwardsAfterStepping) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    WriteSmallJpeg(dir.File(name), 24, 16, static_cast<unsigned>(name[0]));
  DocumentList list;
  list.OpenFolder(dir.path());
  ASSERT_TRUE(list.m_prefetch.WaitIdle(30s));
  list.OnNextImage();
  // No wait between the two steps: the second one takes "c.jpg" even if it is still being decoded.
  list.OnNextImage();
  ASSERT_TRUE(list.m_prefetch.WaitIdle(30s));
  EXPECT_EQ(list.m_prefetch.GetStats().taken, 2);
  // At the end of the list nothing lies ahead; the way back is decoded once
  // the user has gone back one step.
  list.OnPrevImage();
  ASSERT_TRUE(list.m_prefetch.WaitIdle(30s));
  list.OnPrevImage();
  EXPECT_EQ(list.m_nCurrentImage, 0);
  // Four steps but three pictures taken: the first step back to "b.jpg" was decoded by the open
  // itself, since nothing was held for it.
  EXPECT_EQ(list.m_prefetch.GetStats().taken, 3);
  EXPECT_TRUE(PictureBytes(list.doc) == ColdOpenBytes(dir.File("a.jpg")));
}

TEST_F(PrefetchTest, HandsAPictureOverOnceAndOnlyForItsFile) {
  WriteSmallJpeg(dir.File("a.jpg"));
  WriteSmallJpeg(dir.File("b.jpg"));
  CImagePrefetcher prefetch;
  prefetch.Request(dir.File("a.jpg"));
  ASSERT_TRUE(prefetch.WaitIdle(30s));
  // Taking hands over ownership, so the second call for the same file finds nothing.
  EXPECT_NE(prefetch.TakeDecoded(dir.File("a.jpg")), nullptr);
  EXPECT_EQ(prefetch.TakeDecoded(dir.File("a.jpg")), nullptr);

  // Opening another file drops what was held.
  prefetch.Request(dir.File("a.jpg"));
  ASSERT_TRUE(prefetch.WaitIdle(30s));
  EXPECT_EQ(prefetch.TakeDecoded(dir.File("b.jpg")), nullptr);
  EXPECT_EQ(prefetch.TakeDecoded(dir.File("a.jpg")), nullptr);

  prefetch.Request(dir.File("b.jpg"));
  ASSERT_TRUE(prefetch.WaitIdle(30s));
  prefetch.Cancel();
  EXPECT_EQ(prefetch.TakeDecoded(dir.File("b.jpg")), nullptr);
  // Only the first take succeeded; the ones that returned null don't count. Requests count when
  // they are made, including the two whose pictures were dropped.
  EXPECT_EQ(prefetch.GetStats().taken, 1);
  EXPECT_EQ(prefetch.GetStats().requested, 3);
}

TEST_F(PrefetchTest, TakingAPictureBeingDecodedWaitsForIt) {
  WriteSmallJpeg(dir.File("big.jpg"), 2000, 1500);
  CImagePrefetcher prefetch;
  prefetch.Request(dir.File("big.jpg"));
  // There is deliberately no WaitIdle before this: the call itself has to wait for the picture
  // rather than return null because it isn't ready.
  const std::unique_ptr<CDecodedImage> image = prefetch.TakeDecoded(dir.File("big.jpg"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 2000);
  EXPECT_EQ(prefetch.GetStats().taken, 1);
}

TEST_F(PrefetchTest, PicturesOverTheMemoryBoundAreLeftToTheOpen) {
  WriteSmallJpeg(dir.File("a.jpg"), 64, 64);
  // Two padded copies of 64 x 64 x 3 bytes need 24576 bytes.
  CImagePrefetcher small(24575), enough(24576);
  for (CImagePrefetcher* prefetch : {&small, &enough}) {
    prefetch->Request(dir.File("a.jpg"));
    ASSERT_TRUE(prefetch->WaitIdle(30s));
  }
  EXPECT_EQ(small.TakeDecoded(dir.File("a.jpg")), nullptr);
  EXPECT_EQ(small.GetStats().failed, 1);
  EXPECT_NE(enough.TakeDecoded(dir.File("a.jpg")), nullptr);
}

TEST_F(PrefetchTest, RapidRequestsAndCancelsEndOnTheLastRequest) {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir.File(std::string(1, 'f').append(std::to_string(i)).append(".jpg")));
    // The width tells the files apart: file i is 300 + i wide, so the 304 checked at the end can
    // only be files[4].
    WriteSmallJpeg(files.back(), 300 + i, 200, static_cast<unsigned>(i));
  }
  CImagePrefetcher prefetch;
  for (int round = 0; round < 50; ++round) {
    prefetch.Request(files[static_cast<std::size_t>(round) % files.size()]);
    // Cancels in rounds 3, 10, 17 and so on up to 45, each straight after a request, which may or
    // may not have started decoding.
    if (round % 7 == 3)
      prefetch.Cancel();
  }
  // The last round asked for files[1] and didn't cancel it, so this request has to replace one
  // that may still be running.
  prefetch.Request(files[4]);
  ASSERT_TRUE(prefetch.WaitIdle(30s));
  const std::unique_ptr<CDecodedImage> image = prefetch.TakeDecoded(files[4]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 304);
}

TEST_F(PrefetchTest, GoingAwayWhileDecodingEndsTheWorker) {
  WriteSmallJpeg(dir.File("big.jpg"), 3000, 2000);
  for (int i = 0; i < 3; ++i) {
    // Leaves its scope right after the request, most likely in the middle of decoding. The
    // destructor must not return while the worker still uses the object.
    CImagePrefetcher prefetch;
    prefetch.Request(dir.File("big.jpg"));
  }
  // Each destruction waited for its decoding; a fresh one still works.
  CImagePrefetcher prefetch;
  prefetch.Request(dir.File("big.jpg"));
  EXPECT_NE(prefetch.TakeDecoded(dir.File("big.jpg")), nullptr);
}

}  // namespace
