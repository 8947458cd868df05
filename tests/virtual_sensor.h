// libfprint's virtual image sensor (FP_VIRTUAL_IMAGE=SOCKET), played by a test through its socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// What is sent: an image (width, height, gray pixels), or one of the virtual sensor's commands
// (a negative first number: -1 a retry with the second as its code, -2 an error, -5 removal).
struct Touch {
    std::int32_t first;
    std::int32_t second;
    std::vector<std::uint8_t> pixels;
};

// Sends each touch on its own connection, once the sensor's socket is there. After an image it
// waits until `promptsPrinted` (the program's prompts so far) says the program is done with it
// and waits for the next finger, so that the sensor never holds two fingers at once. Empty, or
// what went wrong: it gives up after a minute.
std::string feedVirtualSensor(const std::string& socketPath, const std::vector<Touch>& touches,
                              const std::function<std::size_t()>& promptsPrinted);

}  // namespace test_support
