#pragma once

namespace quorbel {

// The program: application object, data module, main window, message loop, orderly end.
int Quorbel(int argc, char** argv);

}  // namespace quorbel
