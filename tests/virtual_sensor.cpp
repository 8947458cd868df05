/*
 * Plays a list of touches into a Unix stream socket, one connection per touch, and paces itself by
 * the program's prompt count or, for commands, a fixed pause. One 60-second deadline, set on
 * entry, covers the connecting and prompt waits of the whole list, not each touch.
 */
#include "tests/virtual_sensor.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

std::string feedVirtualSensor(const std::string& socketPath, const std::vector<Touch>& touches,
                              const std::function<std::size_t()>& promptsPrinted) {
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const Touch& touch : touches) {
        int fd = -1;
        // The socket may not exist yet, so each failed attempt closes its descriptor and retries
        // with a new one; resetting fd to -1 lets the check below tell a timeout from a
        // connection.
        while (std::chrono::steady_clock::now() < deadline) {
            fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                break;
            }
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd < 0) {
            return "cannot connect to the virtual sensor";
        }
        // Eight header bytes, the two numbers in the machine's own byte order, then the pixels.
        std::vector<std::uint8_t> message(8);
        std::memcpy(message.data(), &touch.first, 4);
        std::memcpy(message.data() + 4, &touch.second, 4);
        message.insert(message.end(), touch.pixels.begin(), touch.pixels.end());
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t n = send(fd, message.data() + done, message.size() - done, 0);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Commands count too: an image sent after one command makes this 2 and waits for a third
        // prompt.
        ++sent;
        if (touch.first > 0) {
            // The first prompt asked for this image, so after image 1 the loop ends at 2 prompts.
            while (promptsPrinted() <= sent) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    close(fd);
                    return "the program did not ask for the next finger after image " +
                           std::to_string(sent);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        close(fd);
    }
    return "";
}

}  // namespace test_support
