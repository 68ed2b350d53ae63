/*
 * Turns a PPM picture's bytes into 8-bit RGB samples, and those into a PNG held in memory. One
 * cursor, PpmTokens, walks the file from front to back: PpmRead takes the header from it and then
 * passes it on to the binary or the text reader, which starts where the header ended, so the reads
 * must keep the file's order. The dimensions are checked before the sample buffer is allocated. A
 * failure travels back as text, in the string side of the result.
 */
#include "console/images/PpmToPng.h"

#include <png.h>

#include <optional>

namespace {

bool isSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the text parts of a PPM file: numbers between whitespace and # comments.
class PpmTokens {
 public:
  explicit PpmTokens(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  void skipSpaceAndComments() {
    while (at_ < bytes_.size()) {
      if (isSpace(bytes_[at_])) {
        ++at_;
      } else if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n' && bytes_[at_] != '\r') ++at_;
      } else {
        return;
      }
    }
  }

  // A decimal number no larger than `limit`; none when there is none or it is larger.
  std::optional<std::uint64_t> number(std::uint64_t limit) {
    // Whitespace and comments are skipped before the number, not after it, so the cursor stops
    // right behind the last digit. The binary reader depends on this: the next byte must be the
    // single separator, and the one after may be a sample that happens to look like a space.
    skipSpaceAndComments();
    std::uint64_t value = 0;
    const auto start = at_;
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      value = value * 10 + (bytes_[at_] - '0');
      // Checked after every digit, so value stays at or below limit before the next multiplication
      // and cannot overflow with the limits used here. With 65535, the text 65536 is refused at
      // its last digit.
      if (value > limit) return std::nullopt;
      ++at_;
    }
    // No digit stood here: the data ended, or another character such as a minus sign came first.
    if (at_ == start) return std::nullopt;
    return value;
  }

  std::size_t position() const { return at_; }
  // Neither advance nor at checks bounds, and remaining would wrap round if at_ passed the end, so
  // callers check the length first.
  void advance(std::size_t count) { at_ += count; }
  std::size_t remaining() const { return bytes_.size() - at_; }
  std::uint8_t at(std::size_t offset) const { return bytes_[at_ + offset]; }

 private:
  // A view, not a copy: the caller's bytes must outlive this object.
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Adding half the divisor rounds to the nearest value: sample 2 of maximum 4 gives (510 + 2) / 4 =
// 128. It needs a maxValue other than 0 and a sample no larger than it, or the result would not
// fit 8 bits.
std::uint8_t scaled(std::uint64_t sample, std::uint64_t maxValue) {
  return static_cast<std::uint8_t>((sample * 255 + maxValue / 2) / maxValue);
}

std::optional<std::string> readBinarySamples(PpmTokens& tokens, std::uint64_t maxValue,
                                             std::vector<std::uint8_t>& rgb) {
  // Exactly one whitespace byte separates the header from the samples.
  if (tokens.remaining() == 0 || !isSpace(tokens.at(0))) return "no whitespace after the header";
  tokens.advance(1);
  // A maximum above 255 means two bytes per sample, high byte first: 0x02 0x00 is 512, which with
  // a maximum of 1023 scales to 128.
  const std::size_t width = maxValue < 256 ? 1 : 2;
  // The length is checked once for all samples, so the loop can index without further checks.
  // Bytes beyond the last sample are ignored.
  if (tokens.remaining() / width < rgb.size()) return "the picture's samples are cut short";
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    std::uint64_t sample = tokens.at(i * width);
    if (width == 2) sample = sample << 8U | tokens.at(i * width + 1);
    if (sample > maxValue) return "a sample is above the picture's maximum value";
    rgb[i] = scaled(sample, maxValue);
  }
  return std::nullopt;
}

std::optional<std::string> readTextSamples(PpmTokens& tokens, std::uint64_t maxValue,
                                           std::vector<std::uint8_t>& rgb) {
  // The number of samples comes from the size of rgb, and number() skips the line breaks and
  // comments between them.
  for (auto& sample : rgb) {
    const auto value = tokens.number(maxValue);
    if (!value) return "a sample is missing or above the picture's maximum value";
    sample = scaled(*value, maxValue);
  }
  return std::nullopt;
}

}  // namespace

std::variant<PpmPicture, std::string> PpmRead(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '3')) {
    return std::string("not a PPM picture (it does not begin with P6 or P3)");
  }
  const bool binary = bytes[1] == '6';
  PpmTokens tokens(bytes);
  tokens.advance(2);
  if (tokens.remaining() == 0 || (!isSpace(tokens.at(0)) && tokens.at(0) != '#')) {
    return std::string("not a PPM picture (no whitespace after its magic number)");
  }
  // Each dimension is held to kMaxPpmPixels (2^24) on its own, so their product below is at most
  // 2^48 and cannot overflow 64 bits.
  const auto width = tokens.number(kMaxPpmPixels);
  const auto height = tokens.number(kMaxPpmPixels);
  const auto maxValue = tokens.number(65535);
  // A maximum of 0 must be refused here because scaled divides by it.
  if (!width || !height || !maxValue || *width == 0 || *height == 0 || *maxValue == 0) {
    return std::string("the PPM header is damaged (width, height and maximum value)");
  }
  if (*width * *height > kMaxPpmPixels) {
    return "the picture is too large to show (" + std::to_string(*width) + " x " +
           std::to_string(*height) + ")";
  }
  PpmPicture picture;
  picture.width = static_cast<std::uint32_t>(*width);
  picture.height = static_cast<std::uint32_t>(*height);
  picture.rgb.resize(*width * *height * 3);
  const auto failure = binary ? readBinarySamples(tokens, *maxValue, picture.rgb)
                              : readTextSamples(tokens, *maxValue, picture.rgb);
  if (failure) return "the PPM picture is damaged: " + *failure;
  return picture;
}

std::variant<std::vector<std::uint8_t>, std::string> PngEncode(const PpmPicture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  // Rows follow each other without padding, three bytes per pixel. A width that passed PpmRead is
  // at most 2^24, so the stride fits the signed 32-bit type.
  const auto stride = static_cast<png_int_32>(picture.width * 3);
  // Called first without a buffer, to measure; then to write.
  std::vector<std::uint8_t> png;
  png_alloc_size_t size = 0;
  const auto write = [&](void* into) {
    return png_image_write_to_memory(&image, into, &size, 0, picture.rgb.data(), stride, nullptr) !=
           0;
  };
  if (write(nullptr)) {
    png.resize(size);
    if (write(png.data())) {
      // The buffer is cut to the byte count that the second call reported.
      png.resize(size);
      return png;
    }
  }
  std::string reason = image.message;
  png_image_free(&image);
  return "the picture could not be encoded as PNG: " + reason;
}

std::variant<std::vector<std::uint8_t>, std::string> PpmToPng(std::span<const std::uint8_t> bytes) {
  auto picture = PpmRead(bytes);
  // The picture is not const, so the failure text can be moved out rather than copied.
  if (auto* failure = std::get_if<std::string>(&picture)) return std::move(*failure);
  return PngEncode(std::get<PpmPicture>(picture));
}
