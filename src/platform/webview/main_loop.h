// The GTK main loop of the program.
//
// Every GTK and WebKit call happens on the thread that called init_toolkit
// (the main thread). Worker threads hand work over with post_to_main, which
// queues it on the main loop and returns at once.
#pragma once

#include <functional>
#include <string>

namespace quillory::webview {

// Initialises GTK; false (with the reason) when no display can be opened.
bool init_toolkit(int& argc, char**& argv, std::string& failure);
void run_main_loop();
void quit_main_loop();

void post_to_main(std::function<void()> task);
bool on_main_thread();

}  // namespace quillory::webview
