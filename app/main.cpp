// Tolvane, as the member runs it: the app with nothing of the tests in it.
#include "wiring.hpp"

int main(int argc, char** argv) {
    return tolvane::runApp(argc, argv);
}
