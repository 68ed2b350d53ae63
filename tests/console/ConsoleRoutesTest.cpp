// The console's routes on an embedded store that the app filled: what each save's row shows,
// the pictures and files it serves, and what it refuses, all without a browser.

#include <gtest/gtest.h>
#include <png.h>

#include "ConsoleFixture.h"
#include "console/http/UrlEncoding.h"
#include "console/pages/HtmlText.h"

using namespace console_test;

namespace {

// A save name that is itself markup: written raw into a page it would become an element, and its
// spaces, brackets and equals signs need percent-encoding in a link.
const std::string kHostileName = "<img src=x onerror=alert(1)>";
// A plain-text picture of 2 x 2 pixels: red and green above blue and white. Tests append a newline
// or a # line to get files whose bytes differ from one another.
const std::string kPpm = "P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n";
// The length is given because the bytes hold zeros: 4 marker bytes, 2 of length, JFIF and a
// closing zero make 11. Without it the string would end at the first zero, after 4 bytes. What
// follows is no picture data, so only the start says JPEG.
const std::string kJpegStart = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "rest";

std::string savesPath() {
  return UrlWithQuery("/saves", {{"account", kAccount}});
}

// With `file` null the link has no file parameter, which is how the screenshot links are asked
// for; downloads name "save" or "screenshot".
std::string fileLink(const char* route, const std::string& save, const std::string& version,
                     const char* file = nullptr) {
  UrlQuery query{{"account", kAccount}, {"name", save}, {"version", version}};
  if (file != nullptr) query.emplace_back("file", file);
  return UrlWithQuery(route, query);
}

// The row of `save` on the saves page.
std::string rowOf(const std::string& page, const std::string& save) {
  // The name is escaped as the page escapes it, so the hostile name is found too. The closing
  // quote makes the match a whole name: looking for png.sav does not stop at a longer name that
  // starts with it.
  const auto start = page.find("<tr data-save=\"" + HtmlEscape(save) + "\"");
  // No row gives an empty text, in which nothing is found. A test that something is absent from a
  // row therefore needs another that something is present.
  if (start == std::string::npos) return {};
  return page.substr(start, page.find("</tr>", start) - start);
}

// Reads just the PNG's header through libpng, without decoding the pixels; {0, 0} stands for bytes
// libpng does not take as a PNG.
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& png) {
  png_image image{};
  // libpng's simplified interface refuses an image whose version is not set, and expects the other
  // members zeroed, as the braces above leave them.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {0, 0};
  // Frees the reader's state alone; width and height are plain members of the struct and can still
  // be read afterwards.
  png_image_free(&image);
  return {image.width, image.height};
}

// One store for the tests that only look.
class ConsoleSavesTest : public ::testing::Test {
 protected:
  // One save for each thing a screenshot can be: a PNG, a PPM, a JPEG, a file that is no picture,
  // a damaged file and none at all. The tests of this suite share the store, so none of them may
  // change it.
  static void SetUpTestSuite() {
    console_ = std::make_unique<EmbeddedConsole>();
    console_->upload("png.sav", "png save", "shot.png", asText(tinyPng()));
    console_->upload("ppm.sav", "ppm save", "shot.ppm", kPpm);
    console_->upload("jpeg.sav", "jpeg save", "shot.jpg", kJpegStart);
    console_->upload("notes.sav", "notes save", "shot.txt", "not a picture at all");
    // The added newline keeps these bytes apart from the screenshot of ppm.sav, though the picture
    // is the same.
    console_->upload(kHostileName, "hostile save", "hostile.ppm", kPpm + "\n");
    // The extra line makes these bytes unique in the store. The damage below picks its file by
    // contents, so with plain kPpm it could not tell this screenshot from the one of ppm.sav.
    console_->upload("damaged.sav", "damaged save", "damaged.ppm", kPpm + "# damaged\n");
    console_->damageStoredFile(kPpm + "# damaged\n");
    console_->putSaveOnly("lonely.sav", "a save without its screenshot");
    // An upload reports trouble as a test failure and returns nothing, so whether the store was
    // filled is read from the failures recorded so far. This has to stay the last step.
    filled_ = !::testing::Test::HasFailure();
  }
  // Lets the store go when the suite ends instead of leaving it to the destruction of statics at
  // exit.
  static void TearDownTestSuite() { console_.reset(); }

  // A failure while the suite fills its store would otherwise read as every test skipped.
  void SetUp() override { ASSERT_TRUE(filled_) << "filling the console's store failed"; }

  // Asks for the page anew at each call. The status is checked with EXPECT because ASSERT can only
  // be used in a function that returns void.
  static std::string page() {
    const auto response = console_->get(savesPath());
    EXPECT_EQ(response.status, 200);
    return response.body;
  }

  static std::unique_ptr<EmbeddedConsole> console_;
  static bool filled_;
};

std::unique_ptr<EmbeddedConsole> ConsoleSavesTest::console_;
bool ConsoleSavesTest::filled_ = false;

TEST_F(ConsoleSavesTest, EachSaveShowsItsCurrentPairWithWhatItsScreenshotIs) {
  const auto saves = page();
  // The three kinds a browser gets to see as a thumbnail; for the PPM that works because
  // /screenshot turns it into a PNG.
  for (const auto* picture : {"png.sav", "ppm.sav", "jpeg.sav"}) {
    const auto row = rowOf(saves, picture);
    EXPECT_NE(row.find("<img class=\"thumb\" src=\"/screenshot?"), std::string::npos) << row;
    EXPECT_NE(row.find(kDeviceName), std::string::npos) << row;
  }
  // Seeded as no device writes it: a record that names none.
  EXPECT_NE(rowOf(saves, "lonely.sav").find("unknown device"), std::string::npos);
  // A screenshot that is no picture is named as such and offered as a download under its own file
  // name.
  EXPECT_NE(rowOf(saves, "notes.sav").find("not a picture"), std::string::npos);
  EXPECT_NE(rowOf(saves, "notes.sav").find("download shot.txt"), std::string::npos);
  EXPECT_NE(rowOf(saves, "lonely.sav").find("no screenshot"), std::string::npos);
  const auto damaged = rowOf(saves, "damaged.sav");
  EXPECT_NE(damaged.find("screenshot damaged"), std::string::npos) << damaged;
  // A damaged screenshot must not leave an image element behind, which would show as a broken
  // picture next to the message.
  EXPECT_EQ(damaged.find("<img"), std::string::npos) << damaged;

  const auto png = rowOf(saves, "png.sav");
  // "png save" is 8 characters long. The angle brackets tie the match to the whole text of an
  // element, so 18 bytes would not pass.
  EXPECT_NE(png.find(">8 bytes<"), std::string::npos) << png;
  // The fingerprint the app recorded: SHA-256 of "png save".
  EXPECT_NE(png.find("c2934816b38ed83266fd186e296fcbfbc2451fd7e477da2c76b1fa436563d029"),
            std::string::npos)
      << png;
  EXPECT_NE(png.find(" UTC<"), std::string::npos) << png;
}

TEST_F(ConsoleSavesTest, AHostileNameShowsAsText) {
  const auto saves = page();
  // Searched in the whole page and not just in the row, since the name also goes into links and
  // form fields.
  EXPECT_EQ(saves.find(kHostileName), std::string::npos);
  EXPECT_EQ(saves.find("<img src=x"), std::string::npos);
  // The brackets around it show that the escaped name is the whole text of the row's header cell.
  EXPECT_NE(saves.find(">&lt;img src=x onerror=alert(1)&gt;</th>"), std::string::npos);
  // Its links carry the name encoded, its forms escaped.
  EXPECT_NE(saves.find("name=%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"), std::string::npos);
  // In a form the name is an attribute value: the browser undoes the escaping and posts the real
  // name back.
  EXPECT_NE(saves.find("value=\"&lt;img src=x onerror=alert(1)&gt;\""), std::string::npos);

  // The history page takes the name from the query and writes it into its heading, a second place
  // where it has to be escaped.
  const auto history =
      console_->get(UrlWithQuery("/history", {{"account", kAccount}, {"name", kHostileName}}));
  EXPECT_EQ(history.status, 200);
  EXPECT_EQ(history.body.find(kHostileName), std::string::npos);
  EXPECT_NE(history.body.find("History of &lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

TEST_F(ConsoleSavesTest, PicturesComeAsImagesAndPpmAsPng) {
  const auto png =
      console_->get(fileLink("/screenshot", "png.sav", console_->currentVersion("png.sav")));
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.contentType, "image/png");
  // A PNG is passed on byte for byte, while the PPM below is converted. The converted file is
  // judged by its type and size, as its exact bytes depend on the encoder.
  EXPECT_EQ(EmbeddedConsole::bodyOf(png), asText(tinyPng()));

  const auto ppm =
      console_->get(fileLink("/screenshot", "ppm.sav", console_->currentVersion("ppm.sav")));
  EXPECT_EQ(ppm.status, 200);
  EXPECT_EQ(ppm.contentType, "image/png");
  EXPECT_EQ(pngSize(EmbeddedConsole::bodyOf(ppm)), std::make_pair(2U, 2U));

  const auto jpeg =
      console_->get(fileLink("/screenshot", "jpeg.sav", console_->currentVersion("jpeg.sav")));
  EXPECT_EQ(jpeg.status, 200);
  EXPECT_EQ(jpeg.contentType, "image/jpeg");
  // These bytes could not be decoded as a picture, so getting them back unchanged shows that a
  // JPEG is sent as stored.
  EXPECT_EQ(EmbeddedConsole::bodyOf(jpeg), kJpegStart);
  // Keeps a browser from guessing another type out of the contents of a stored file.
  EXPECT_EQ(jpeg.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ConsoleSavesTest, DownloadsBringTheStoredBytesUnderASafeName) {
  const auto save =
      console_->get(fileLink("/download", "png.sav", console_->currentVersion("png.sav"), "save"));
  EXPECT_EQ(save.status, 200);
  EXPECT_EQ(save.contentType, "application/octet-stream");
  EXPECT_EQ(EmbeddedConsole::bodyOf(save), "png save");
  // The name is sent twice: quoted for plain ASCII readers, and in the UTF-8 form that can carry
  // any name percent-encoded.
  EXPECT_EQ(save.header("Content-Disposition"),
            "attachment; filename=\"png.sav\"; filename*=UTF-8''png.sav");

  // The download is named after the screenshot's file, hostile.ppm, and not after the save it
  // belongs to. Its bytes are the PPM as stored; only /screenshot converts.
  const auto hostile = console_->get(
      fileLink("/download", kHostileName, console_->currentVersion(kHostileName), "screenshot"));
  EXPECT_EQ(hostile.status, 200);
  EXPECT_EQ(EmbeddedConsole::bodyOf(hostile), kPpm + "\n");
  EXPECT_EQ(hostile.header("Content-Disposition"),
            "attachment; filename=\"hostile.ppm\"; filename*=UTF-8''hostile.ppm");
  // A file that /screenshot refuses as no picture can still be downloaded.
  const auto other = console_->get(
      fileLink("/download", "notes.sav", console_->currentVersion("notes.sav"), "screenshot"));
  EXPECT_EQ(EmbeddedConsole::bodyOf(other), "not a picture at all");
}

// A missing or damaged file is a page that says so, never a server error, and no bytes that
// do not match their record are sent.
TEST_F(ConsoleSavesTest, MissingAndDamagedFilesAreSaidSo) {
  const auto damagedVersion = console_->currentVersion("damaged.sav");
  // Both routes have to check the bytes against the record, as either one could send them.
  for (const auto* route : {"/screenshot", "/download"}) {
    const auto damaged =
        console_->get(fileLink(route, "damaged.sav", damagedVersion, "screenshot"));
    EXPECT_EQ(damaged.status, 422) << route;
    EXPECT_NE(damaged.body.find("is damaged"), std::string::npos) << damaged.body;
    // An answer sends a file through this descriptor, so an invalid one means that no stored bytes
    // go out with the error page.
    EXPECT_FALSE(damaged.file.valid());
  }
  const auto lonely =
      console_->get(fileLink("/screenshot", "lonely.sav", console_->currentVersion("lonely.sav")));
  EXPECT_EQ(lonely.status, 404);
  EXPECT_NE(lonely.body.find("was never stored"), std::string::npos) << lonely.body;
  // The file is there and whole but is no picture, hence 415 here and not the 404 of a screenshot
  // that does not exist.
  const auto notes =
      console_->get(fileLink("/screenshot", "notes.sav", console_->currentVersion("notes.sav")));
  EXPECT_EQ(notes.status, 415);
  // The save exists but this version of it does not, which is answered as not found and not with
  // the current pair.
  const auto gone = console_->get(fileLink("/download", "png.sav", "no-such-version", "save"));
  EXPECT_EQ(gone.status, 404);
}

TEST_F(ConsoleSavesTest, NoLinkReachesTheFileSystem) {
  const auto version = console_->currentVersion("png.sav");
  // Each download link has one parameter that is a path and leaves the others valid, so the
  // refusal can only come from that one. The rest try paths of their own around the console's
  // fixed files. The literals are wrapped in std::string because a braced list in a loop needs a
  // single type.
  for (const auto& link :
       {fileLink("/download", "../../../../etc/passwd", version, "save"),
        fileLink("/download", "png.sav", "../../../../etc/passwd", "save"),
        fileLink("/download", "png.sav", version, "../../../../etc/passwd"),
        UrlWithQuery(
            "/download",
            {{"account", "../../.."}, {"name", "png.sav"}, {"version", version}, {"file", "save"}}),
        std::string("/console.css/../../../../etc/passwd"), std::string("/etc/passwd"),
        std::string("/assets/"), std::string("/CloudKit.sqlite")}) {
    const auto answer = console_->get(link);
    EXPECT_EQ(answer.status, 404) << link;
    // A passwd file has an entry starting with root:, so finding it would mean that a path was
    // followed.
    EXPECT_EQ(EmbeddedConsole::bodyOf(answer).find("root:"), std::string::npos) << link;
  }
}

TEST_F(ConsoleSavesTest, TheOneAccountIsTheStartPage) {
  // The store holds one account, so the start page has nothing to choose from and redirects
  // straight to its saves.
  const auto start = console_->get("/");
  EXPECT_EQ(start.status, 303);
  EXPECT_EQ(start.header("Location"), savesPath());
  // An account the store does not hold gets a page that says so, not an empty list of saves.
  const auto other = console_->get(UrlWithQuery("/saves", {{"account", "someone-else"}}));
  EXPECT_EQ(other.status, 404);
  EXPECT_NE(other.body.find("no account named someone-else"), std::string::npos);
}

TEST_F(ConsoleSavesTest, ThePageAndItsStyleAndScriptComeFromTheConsole) {
  const auto saves = console_->get(savesPath());
  EXPECT_EQ(saves.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(saves.header("Cache-Control"), "no-store");
  EXPECT_NE(saves.header("Content-Security-Policy").value_or("").find("script-src 'self'"),
            std::string::npos);
  EXPECT_NE(saves.body.find("<script src=\"/console.js\""), std::string::npos);
  // The policy allows scripts from the console's own address alone, so a browser would not run one
  // written into the page.
  EXPECT_EQ(saves.body.find("<script>"), std::string::npos);
  // Stricter than a search for links: the letters http may not occur anywhere, so a save or device
  // name in this store must not contain them either.
  EXPECT_EQ(saves.body.find("http"), std::string::npos) << "nothing from elsewhere";
  const auto style = console_->get("/console.css");
  EXPECT_EQ(style.contentType, "text/css; charset=utf-8");
  EXPECT_NE(style.body.find("img.thumb"), std::string::npos);
  const auto script = console_->get("/console.js");
  EXPECT_EQ(script.contentType, "text/javascript; charset=utf-8");
  // The question asked before a change lives in this script, not in the page.
  EXPECT_NE(script.body.find("window.confirm"), std::string::npos);
}

// Changes, each on a store of its own.
class ConsoleChangeTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test here starts with an empty
  // store and may change it freely.
  EmbeddedConsole console_;
};

TEST_F(ConsoleChangeTest, DeleteTakesThePairAwayAndSaysSo) {
  console_.upload("slot.sav", "slot save", "slot.ppm", kPpm);
  // A second save that must survive, to show that the deletion takes only the one it names.
  console_.upload("other.sav", "other save", "other.ppm", kPpm + "\n");
  const auto deleted = console_.post("/delete", {{"csrf", kCsrf},
                                                 {"account", kAccount},
                                                 {"name", "slot.sav"},
                                                 {"version", console_.currentVersion("slot.sav")}});
  EXPECT_EQ(deleted.status, 303) << deleted.body;
  const auto location = deleted.header("Location").value_or("");
  // The answer is a redirect, so reloading the page that follows does not post the deletion again.
  // The deleted name travels in the query for the message there.
  EXPECT_EQ(location, UrlWithQuery("/saves", {{"account", kAccount}, {"deleted", "slot.sav"}}));
  const auto after = console_.get(location);
  EXPECT_NE(after.body.find("slot.sav was deleted; its pair is in its history."),
            std::string::npos);
  // An empty version means no current pair, which is what a deletion leaves behind.
  EXPECT_EQ(console_.currentVersion("slot.sav"), "");
  EXPECT_NE(console_.currentVersion("other.sav"), "");
  // The app finds nothing of it any more.
  const auto files = console_.download("slot.sav", "slot.ppm");
  EXPECT_EQ(files.count("slot.sav"), 0U);
  EXPECT_EQ(files.count("slot.ppm"), 0U);
}

TEST_F(ConsoleChangeTest, ADeleteOfAPairNoLongerCurrentChangesNothing) {
  console_.upload("slot.sav", "first", "slot.ppm", kPpm);
  const auto first = console_.currentVersion("slot.sav");
  // The second upload replaces the pair, so `first` now stands for what a page opened earlier
  // would still post.
  console_.upload("slot.sav", "second", "slot.ppm", kPpm + "\n");
  const auto second = console_.currentVersion("slot.sav");
  // Were the versions equal, the refusal below would prove nothing, so the test stops here.
  ASSERT_NE(first, second);
  const auto refused = console_.post(
      "/delete",
      {{"csrf", kCsrf}, {"account", kAccount}, {"name", "slot.sav"}, {"version", first}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_NE(refused.body.find("not the current pair"), std::string::npos) << refused.body;
  // The newer pair, which the sender of the old version never saw, is still the current one.
  EXPECT_EQ(console_.currentVersion("slot.sav"), second);
}

TEST_F(ConsoleChangeTest, AChangeWithoutTheCsrfTokenChangesNothing) {
  console_.upload("slot.sav", "slot save", "slot.ppm", kPpm);
  const auto version = console_.currentVersion("slot.sav");
  // Three wrong values: none at all, the other secret, which has the right length of 64, and the
  // right one short of its first character, 63 long. The version is valid each time, so the token
  // alone decides.
  for (const auto& csrf : {std::string(), kToken, kCsrf.substr(1)}) {
    const auto refused = console_.post(
        "/delete",
        {{"csrf", csrf}, {"account", kAccount}, {"name", "slot.sav"}, {"version", version}});
    EXPECT_EQ(refused.status, 403);
  }
  // Following a link cannot delete: the route answers to POST and does not exist for GET.
  EXPECT_EQ(console_.get(fileLink("/delete", "slot.sav", version)).status, 404);
  EXPECT_EQ(console_.currentVersion("slot.sav"), version);
}

std::string historyPath(const std::string& save) {
  return UrlWithQuery("/history", {{"account", kAccount}, {"name", save}});
}

// The versions on the history page, newest first.
std::vector<std::string> pastVersions(const std::string& page) {
  std::vector<std::string> versions;
  const std::string marker = "<tr data-version=\"";
  // Each search starts one character after the last match, so it moves on to the next row and ends
  // when no row is left.
  for (auto at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const auto start = at + marker.size();
    versions.push_back(page.substr(start, page.find('"', start) - start));
  }
  return versions;
}

TEST_F(ConsoleChangeTest, RestoreMakesAPastPairCurrentAgain) {
  console_.upload("slot.sav", "level 1", "slot.ppm", kPpm);
  // Pushes the level 1 pair into the history, where it is the only entry: the current pair is not
  // listed among the past ones.
  console_.upload("slot.sav", "level 2", "slot.ppm", kPpm + "# level 2\n");
  const auto history = console_.get(historyPath("slot.sav"));
  ASSERT_EQ(history.status, 200);
  const auto past = pastVersions(history.body);
  // Stops the test when the count is wrong, since past[0] is used below.
  ASSERT_EQ(past.size(), 1U) << history.body;
  EXPECT_NE(history.body.find("<img class=\"thumb\""), std::string::npos);
  EXPECT_NE(history.body.find(">Restore</button>"), std::string::npos);

  const auto restored = console_.post(
      "/restore",
      {{"csrf", kCsrf}, {"account", kAccount}, {"name", "slot.sav"}, {"version", past[0]}});
  EXPECT_EQ(restored.status, 303) << restored.body;
  // The redirect leads to the history page, so its body can be read for past versions again.
  const auto after = console_.get(restored.header("Location").value_or(""));
  EXPECT_NE(after.body.find("The pair was restored"), std::string::npos);
  // The app's next download brings the restored pair, and the displaced one is in the history.
  const auto files = console_.download("slot.sav", "slot.ppm");
  EXPECT_EQ(files.at("slot.sav"), "level 1");
  EXPECT_EQ(files.at("slot.ppm"), kPpm);
  // Still one entry: level 1 left the history when it became current, and the displaced level 2
  // took its place.
  EXPECT_EQ(pastVersions(after.body).size(), 1U);
  EXPECT_NE(pastVersions(after.body)[0], past[0]);
}

TEST_F(ConsoleChangeTest, ADeletedPairWaitsInTheHistory) {
  console_.upload("slot.sav", "kept", "slot.ppm", kPpm);
  const auto version = console_.currentVersion("slot.sav");
  const auto deleted = console_.post(
      "/delete",
      {{"csrf", kCsrf}, {"account", kAccount}, {"name", "slot.sav"}, {"version", version}});
  EXPECT_EQ(deleted.status, 303);
  EXPECT_NE(
      console_.get(deleted.header("Location").value_or("")).body.find("its pair is in its history"),
      std::string::npos);
  const auto history = console_.get(historyPath("slot.sav"));
  // The save has no row with a current pair any more, yet its history page still answers and says
  // so.
  EXPECT_NE(history.body.find("has no current pair"), std::string::npos);
  const auto past = pastVersions(history.body);
  ASSERT_EQ(past.size(), 1U);
  // Its files are still there to see and to download.
  const auto picture = console_.get(fileLink("/screenshot", "slot.sav", past[0]));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.contentType, "image/png");
  EXPECT_EQ(
      EmbeddedConsole::bodyOf(console_.get(fileLink("/download", "slot.sav", past[0], "save"))),
      "kept");

  // Restores while nothing is current, so unlike a restore over a newer pair there is none to
  // displace.
  EXPECT_EQ(
      console_
          .post(
              "/restore",
              {{"csrf", kCsrf}, {"account", kAccount}, {"name", "slot.sav"}, {"version", past[0]}})
          .status,
      303);
  EXPECT_EQ(console_.download("slot.sav", "slot.ppm").at("slot.sav"), "kept");
}

TEST_F(ConsoleChangeTest, ARestoreOfAPairNotInTheHistoryChangesNothing) {
  console_.upload("slot.sav", "one", "slot.ppm", kPpm);
  console_.upload("slot.sav", "two", "slot.ppm", kPpm + "\n");
  console_.upload("other.sav", "other", "other.ppm", kPpm);
  // other.sav was uploaded once, so this is its current version: one that exists in the store but
  // belongs to another save.
  const auto otherPast = console_.currentVersion("other.sav");
  const auto current = console_.currentVersion("slot.sav");
  // An unknown version, the pair that is already current and a pair of another save are all
  // refused alike, with 409.
  for (const auto& version : {std::string("no-such-version"), current, otherPast}) {
    const auto refused = console_.post(
        "/restore",
        {{"csrf", kCsrf}, {"account", kAccount}, {"name", "slot.sav"}, {"version", version}});
    EXPECT_EQ(refused.status, 409) << version;
  }
  EXPECT_EQ(console_.currentVersion("slot.sav"), current);
  // Asks through the app as well, so that both the version and the bytes behind it are known to be
  // untouched.
  EXPECT_EQ(console_.download("slot.sav", "slot.ppm").at("slot.sav"), "two");
}

}  // namespace
