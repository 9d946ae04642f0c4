/*
 * Builds the name of a conflict copy and the date that goes into it. conflict_copy_name makes the
 * device name safe, puts the suffix between stem and extension and returns that when it fits; only
 * otherwise does fitted_copy_name normalise the parts and shorten them. All lengths are in bytes,
 * and nothing is kept between calls.
 */
#include "reconcile/conflict_copy.hpp"

#include <cstdio>
#include <optional>

#include "tirva/common/text.hpp"

namespace tirva::sync::reconcile {
namespace {

struct StemAndExtension {
    std::string_view stem;
    std::string_view extension;
};

// Splits at the last '.' unless there is none or it is the first character (".env").
std::optional<StemAndExtension> split_extension(std::string_view name) {
    // "a.tar.gz" splits into "a.tar" and "gz". "a." has an empty extension, which is not the same
    // as none: its dot is kept in the copy name.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return StemAndExtension{name.substr(0, dot), name.substr(dot + 1)};
}

std::string counter_suffix(unsigned counter) {
    // 0 and 1 both add nothing; 2 gives " 2", so the suffix ends in "2026-03-05 2)".
    if (counter <= 1) return {};
    std::string suffix = std::to_string(counter);
    suffix.insert(suffix.begin(), ' ');
    return suffix;
}

std::string copy_suffix(std::string_view device, std::string_view date, unsigned counter) {
    std::string suffix = " (copie en conflit de ";
    suffix += device;
    suffix += ' ';
    suffix += date;
    suffix += counter_suffix(counter);
    suffix += ')';
    return suffix;
}

std::string_view cut(std::string_view nfc_text, std::size_t max_bytes) {
    // The cut falls between whole characters, so the result may be shorter than max_bytes, even
    // empty.
    return nfc_text.substr(0, common::grapheme_prefix_length(nfc_text, max_bytes));
}

// The copy name of a name too long for its suffix, in NFC: the stem is shortened first; when
// the suffix and the extension alone are too long, the stem goes and the extension is
// shortened; a device name too long for any suffix to fit is shortened last.
std::string fitted_copy_name(std::string_view name, std::string_view safe_device,
                             std::string_view date, unsigned counter) {
    const auto parts = split_extension(name);
    const std::string device = common::to_nfc(safe_device);
    const std::string stem = common::to_nfc(parts ? parts->stem : name);
    const std::string extension = parts ? common::to_nfc(parts->extension) : std::string();
    const std::string suffix = copy_suffix(device, date, counter);
    const std::size_t dotted = parts ? extension.size() + 1 : 0;
    if (suffix.size() + dotted <= kMaxNameBytes) {
        // For device "Mac", a ten-character date and "pdf", the suffix takes 37 bytes and ".pdf"
        // 4, which leaves 214 for the stem.
        std::string copy(cut(stem, kMaxNameBytes - suffix.size() - dotted));
        copy += suffix;
        if (parts) copy += '.' + extension;
        return copy;
    }
    // Strictly less, so that at least one byte is left for the extension after its dot.
    if (parts && suffix.size() + 1 < kMaxNameBytes) {
        return suffix + '.' + std::string(cut(extension, kMaxNameBytes - suffix.size() - 1));
    }
    // What the suffix takes without the device: 34 bytes with a ten-character date and no counter,
    // so the device gets up to 221. The extension is dropped here along with the stem.
    const std::size_t around_device = suffix.size() - device.size();
    return copy_suffix(cut(device, kMaxNameBytes - around_device), date, counter);
}

}  // namespace

std::string safe_device_name(std::string_view device_name) {
    const std::string text = common::utf8_lossy(device_name);
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // In UTF-8 a C1 control is the byte C2 followed by 80 to 9F. Both bytes give way to one
        // '-': keeping the second would leave a stray byte and invalid UTF-8.
        const bool c1_control = byte == 0xC2 && i + 1 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                                static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') {
            safe.push_back('-');
        } else if (c1_control) {
            safe.push_back('-');
            ++i;
        } else {
            safe.push_back(text[i]);
        }
    }
    return safe;
}

std::string conflict_copy_name(std::string_view name, std::string_view device_name,
                               std::string_view date, unsigned counter) {
    const std::string device = safe_device_name(device_name);
    const auto parts = split_extension(name);
    std::string copy(parts ? parts->stem : name);
    copy += copy_suffix(device, date, counter);
    if (parts) {
        copy += '.';
        copy += parts->extension;
    }
    // Measured in NFC but returned as spelled: an "e" with a separate acute accent is 3 bytes in
    // the name and counts as 2.
    if (common::to_nfc(copy).size() <= kMaxNameBytes) return copy;
    return fitted_copy_name(name, device, date, counter);
}

std::string conflict_date(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto seconds_since_epoch = duration_cast<seconds>(now.time_since_epoch()).count();
    // Division drops the time of day: 172,799 seconds is still day 1, "1970-01-02".
    const auto whole_days = seconds_since_epoch < 0 ? 0 : seconds_since_epoch / 86'400;
    const year_month_day day{sys_days{days{whole_days}}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

}  // namespace tirva::sync::reconcile
