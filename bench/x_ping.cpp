// Pings an X client's window the way a desktop decides that a program is "not responding": a
// _NET_WM_PING client message, answered by the client on the root window, one at a time, a new
// one INTERVAL milliseconds after the last answer. Commands on standard input steer it:
//
//   window ID     ping this window from now on (hex 0x... or decimal); 0 stops pinging
//   phase NAME    the round trips from now on belong to NAME
//   quit
//
// Each answer is one line on standard output: "PHASE ROUND-TRIP-US", flushed at once; a ping
// left unanswered for two seconds (a window that went away) is "PHASE lost".
//
//   x_ping [INTERVAL-MS]       (DISPLAY names the server)

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLostMs = 2000;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  const int intervalMs = argc > 1 ? std::atoi(argv[1]) : 5;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x_ping: cannot reach the X server\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
  const xcb_atom_t ping = Atom(c, "_NET_WM_PING");
  // The answer goes to the root window with the substructure masks.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  xcb_window_t target = 0;
  std::string phase = "none";
  uint32_t serial = 0;
  bool waiting = false;
  Clock::time_point sent{};
  Clock::time_point next = Clock::now();
  std::string input;

  for (;;) {
    const Clock::time_point now = Clock::now();
    if (target && !waiting && now >= next) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = target;
      event.type = protocols;
      event.data.data32[0] = ping;
      event.data.data32[1] = ++serial;  // the time stamp, here a serial number
      event.data.data32[2] = target;
      xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      xcb_flush(c);
      sent = Clock::now();
      waiting = true;
    }
    // A window that went away answers nothing: after kLostMs its ping counts as lost.
    if (waiting && Clock::now() - sent > std::chrono::milliseconds(kLostMs)) {
      std::printf("%s lost\n", phase.c_str());
      std::fflush(stdout);
      waiting = false;
      next = Clock::now();
      continue;
    }
    int timeoutMs = -1;
    const Clock::time_point wake = waiting ? sent + std::chrono::milliseconds(kLostMs) : next;
    if (target)
      timeoutMs = static_cast<int>(std::max<long long>(
          0,
          std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count() + 1));
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {0, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) < 0) continue;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (waiting && message->window == screen->root && message->data.data32[0] == ping &&
            message->data.data32[1] == serial) {
          const Clock::time_point answered = Clock::now();
          waiting = false;
          next = answered + std::chrono::milliseconds(intervalMs);
          std::printf(
              "%s %lld\n", phase.c_str(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::microseconds>(answered - sent).count()));
          std::fflush(stdout);
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[256];
      const ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) return 0;
      input.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        if (line.rfind("window ", 0) == 0) {
          target = static_cast<xcb_window_t>(std::strtoul(line.c_str() + 7, nullptr, 0));
          waiting = false;  // an answer still due from the old window no longer counts
          next = Clock::now();
        } else if (line.rfind("phase ", 0) == 0) {
          phase = line.substr(6);
        } else if (line == "quit") {
          return 0;
        }
      }
    }
  }
}
