// The main desktop application: the local control plane's window.
#include "app/main.hpp"

int main(int argc, char** argv) { return desktop::app::run_desktop(argc, argv); }
