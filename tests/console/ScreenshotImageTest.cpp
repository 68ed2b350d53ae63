// Screenshots as the browser gets them: the format told by the bytes, and PPM pictures (both
// forms, any maximum value) turned into PNG files whose pixels are the picture's.

#include <gtest/gtest.h>
#include <png.h>

#include <variant>

#include "console/images/PpmToPng.h"
#include "console/images/ScreenshotFormat.h"

namespace {

// Feeds hand-written picture bytes to the format check and the PPM converter, and compares what
// comes out with known pixels or a known reason. Good pictures go through PpmToPng and are then
// read back with libpng, so the converter is not judged by its own code. Damaged ones must give
// the string half of the converter's variant. Text becomes bytes by its stored length, so zero
// bytes inside a std::string survive, while a plain literal ends at its first zero.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// What a PNG reader finds in `png`: the decoder of the same library, not our own.
Decoded decodePng(const std::vector<std::uint8_t>& png) {
  png_image image{};
  // libpng's simplified API refuses an image whose version is not set before the first call.
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0) << image.message;
  // Chosen after the header is read, which fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it. With RGB, libpng gives three 8-bit samples per pixel, so
  // a 2 by 2 picture takes 12 bytes.
  image.format = PNG_FORMAT_RGB;
  Decoded decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // No background, no colour map, and a row stride of 0, which means rows packed without padding,
  // as the expected pixels are written.
  EXPECT_NE(png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr), 0)
      << image.message;
  return decoded;
}

struct PictureCase {
  const char* name;
  std::string ppm;
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> rgb;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const PictureCase& picture, std::ostream* out) {
  *out << picture.name;
}

// Samples are expected scaled to 0..255 and rounded: 8 of 15 gives 8 * 255 / 15 = 136, and 32768
// of 65535 gives 127.502, so 128. Two-byte samples are big-endian, so 80 00 is 32768. Binary
// pixels are built with an explicit length because a zero byte would otherwise end the string.
std::vector<PictureCase> pictures() {
  const std::vector<std::uint8_t> redGreenBlueWhite{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  return {
      {"PlainText", "P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n", 2, 2,
       redGreenBlueWhite},
      {"PlainTextWithComments",
       "P3 # made by hand\n# size\n2 2 # two by two\n255\n255 0 0 0 255 0 "
       "0 0 255 255 255 255",
       2, 2, redGreenBlueWhite},
      {"Binary",
       std::string("P6\n2 2\n255\n") + std::string("\xFF\0\0\0\xFF\0\0\0\xFF\xFF\xFF\xFF", 12), 2,
       2, redGreenBlueWhite},
      {"BinaryWideRow",
       std::string("P6 3 1 255\n") + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9),
       3,
       1,
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"SmallMaximumScaled", "P3\n1 1\n15\n15 0 8\n", 1, 1, {255, 0, 136}},
      {"SixteenBitBinary",
       std::string("P6\n1 1\n65535\n") + std::string("\xFF\xFF\x00\x00\x80\x00", 6),
       1,
       1,
       {255, 0, 128}},
      {"SixteenBitText", "P3 1 1 65535 65535 0 32768", 1, 1, {255, 0, 128}},
  };
}

class PpmToPngTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PpmToPngTest, GivesAPngOfTheSamePixels) {
  const auto& picture = GetParam();
  EXPECT_EQ(ScreenshotFormatOf(bytesOf(picture.ppm)), ScreenshotFormat::Ppm);
  auto converted = PpmToPng(bytesOf(picture.ppm));
  // An assertion that ends the test, since taking the bytes out of a variant that holds the reason
  // would throw. The reason is read only when the check fails.
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(converted))
      << std::get<std::string>(converted);
  const auto& png = std::get<std::vector<std::uint8_t>>(converted);
  EXPECT_EQ(ScreenshotFormatOf(png), ScreenshotFormat::Png);
  const auto decoded = decodePng(png);
  EXPECT_EQ(decoded.width, picture.width);
  EXPECT_EQ(decoded.height, picture.height);
  EXPECT_EQ(decoded.rgb, picture.rgb);
}

// The case names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Pictures, PpmToPngTest, ::testing::ValuesIn(pictures()),
                         [](const auto& test) { return std::string(test.param.name); });

struct DamageCase {
  const char* name;
  std::string bytes;
  const char* said;  // part of the reason
};

void PrintTo(const DamageCase& damage, std::ostream* out) {
  *out << damage.name;
}

class PpmDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PpmDamageTest, IsRefusedWithAReason) {
  const auto converted = PpmToPng(bytesOf(GetParam().bytes));
  ASSERT_TRUE(std::holds_alternative<std::string>(converted));
  // Looks for a fragment, so the rest of the message may be reworded without breaking the test.
  EXPECT_NE(std::get<std::string>(converted).find(GetParam().said), std::string::npos)
      << std::get<std::string>(converted);
}

// Each case breaks one rule. BinaryCutShort needs 2 * 1 * 3 = 6 sample bytes and has 4;
// BinarySampleAboveMaximum has C8, which is 200, where the maximum is 100. TooManyPixels asks for
// 10,000,000,000 pixels, more than 32 bits can count, and HugeNumber does not fit in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Damage, PpmDamageTest,
    ::testing::Values(
        DamageCase{"Empty", "", "not a PPM"},
        DamageCase{"OtherMagic", "P5\n1 1\n255\n\x01", "not a PPM"},
        DamageCase{"NoSpaceAfterMagic", "P61 1 255\n...", "no whitespace"},
        DamageCase{"NoSize", "P3\n", "header is damaged"},
        DamageCase{"ZeroWidth", "P3\n0 1\n255\n", "header is damaged"},
        DamageCase{"ZeroMaximum", "P3\n1 1\n0\n0 0 0", "header is damaged"},
        DamageCase{"MaximumTooLarge", "P3\n1 1\n65536\n0 0 0", "header is damaged"},
        DamageCase{"TooManyPixels", "P6\n100000 100000\n255\n", "too large"},
        DamageCase{"HugeNumber", "P6\n99999999999999999999 1\n255\n", "header is damaged"},
        DamageCase{"BinaryCutShort", std::string("P6\n2 1\n255\n\x01\x02\x03\x04", 15),
                   "cut short"},
        DamageCase{"BinarySampleAboveMaximum", std::string("P6\n1 1\n100\n\x01\xC8\x01", 14),
                   "above the picture's maximum"},
        DamageCase{"TextCutShort", "P3\n2 1\n255\n1 2 3 4", "missing"},
        DamageCase{"TextSampleAboveMaximum", "P3\n1 1\n100\n1 101 1", "missing or above"},
        DamageCase{"TextNotANumber", "P3\n1 1\n255\n1 x 1", "missing"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ScreenshotFormatTest, IsToldByTheBytesAlone) {
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("\x89PNG\r\n\x1a\n....")), ScreenshotFormat::Png);
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("\xFF\xD8\xFF\xE0..JFIF")), ScreenshotFormat::Jpeg);
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("P6\n1 1\n")), ScreenshotFormat::Ppm);
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("P3 1 1")), ScreenshotFormat::Ppm);
  // The two magic characters are not enough: whitespace must follow them.
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("P3")), ScreenshotFormat::Other);
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("P4\n1 1\n")), ScreenshotFormat::Other);
  // The first six bytes of the eight-byte PNG signature, so a partial match does not count.
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("\x89PNG\r\n")), ScreenshotFormat::Other);
  EXPECT_EQ(ScreenshotFormatOf(bytesOf("<svg onload=alert(1)>")), ScreenshotFormat::Other);
  EXPECT_EQ(ScreenshotFormatOf({}), ScreenshotFormat::Other);
  // A PPM is announced as PNG because the browser gets the converted picture.
  EXPECT_EQ(std::string(ScreenshotMediaType(ScreenshotFormat::Ppm)), "image/png");
  // Null means there is no type to serve the bytes under, so a caller must check before building a
  // string from it.
  EXPECT_EQ(ScreenshotMediaType(ScreenshotFormat::Other), nullptr);
}

}  // namespace
