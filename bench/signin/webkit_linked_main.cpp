// Does nothing, but is linked to WebKitGTK: its start costs what the dynamic loader does
// before main() in a binary that links the window libraries.
#include <webkit2/webkit2.h>

int main(int argc, char**)
{
    // Never true; keeps the library referenced so that the linker cannot drop it.
    if (argc > 1000)
        return static_cast<int>(webkit_get_major_version());
    return 0;
}
