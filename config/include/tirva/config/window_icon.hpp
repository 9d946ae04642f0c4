// The default window icon: 32 x 32 pixels, RGBA with 8 bits a channel, rows top to bottom.
// The pixels are drawn at build time and built into the program.
#pragma once

#include <cstdint>
#include <span>

namespace tirva::config {

struct Image {
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, not owned
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Image default_window_icon();

}  // namespace tirva::config
