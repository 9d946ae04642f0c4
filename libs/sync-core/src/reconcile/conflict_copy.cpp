#include "tirva/sync/reconcile/conflict_copy.hpp"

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
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return StemAndExtension{name.substr(0, dot), name.substr(dot + 1)};
}

std::string counter_suffix(unsigned counter) {
    if (counter <= 1) return {};
    std::string suffix = std::to_string(counter);
    suffix.insert(suffix.begin(), ' ');
    return suffix;
}

std::string insert_at(std::string_view text, std::size_t position, std::string_view insertion) {
    std::string result(text.substr(0, position));
    result += insertion;
    result += text.substr(position);
    return result;
}

}  // namespace

std::string safe_device_name(std::string_view device_name) {
    const std::string text = common::utf8_lossy(device_name);
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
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
    const std::string suffix = counter_suffix(counter);
    const auto parts = split_extension(name);
    std::string copy(parts ? parts->stem : name);
    copy += " (copie en conflit de ";
    copy += device;
    copy += ' ';
    copy += date;
    copy += suffix;
    copy += ')';
    if (parts) {
        copy += '.';
        copy += parts->extension;
    }
    return copy;
}

std::string numbered_conflict_copy_name(std::string_view original_name, std::string_view copy_name,
                                        unsigned counter) {
    const std::string suffix = counter_suffix(counter);
    const auto original = split_extension(original_name);
    const std::string tail = original ? ")." + std::string(original->extension) : ")";
    if (copy_name.size() > tail.size() && copy_name.ends_with(tail)) {
        return insert_at(copy_name, copy_name.size() - tail.size(), suffix);
    }
    if (const auto parts = split_extension(copy_name)) {
        return insert_at(copy_name, parts->stem.size(), suffix);
    }
    return std::string(copy_name) + suffix;
}

std::string conflict_date(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto seconds_since_epoch = duration_cast<seconds>(now.time_since_epoch()).count();
    const auto whole_days = seconds_since_epoch < 0 ? 0 : seconds_since_epoch / 86'400;
    const year_month_day day{sys_days{days{whole_days}}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

}  // namespace tirva::sync::reconcile
