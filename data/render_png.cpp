// Renders an SVG to a PNG at build time, so that the app needs no SVG loader
// (librsvg) for its own images while it starts.
//
//   tolvane-render-png INPUT.svg OUTPUT.png SIZE [--symbolic]
//
// --symbolic writes GTK's form of a one-colour symbolic icon: black, with the
// shape in the alpha channel; GTK paints it in the theme's foreground colour.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Unref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
struct FreeError {
    void operator()(GError* e) const { g_error_free(e); }
};

int fail(const std::string& what, GError* error) {
    std::fprintf(stderr, "tolvane-render-png: %s: %s\n", what.c_str(),
                 error ? error->message : "failed");
    std::unique_ptr<GError, FreeError> owned(error);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool symbolic = argc == 5 && std::string(argv[4]) == "--symbolic";
    const int size = argc >= 4 ? std::atoi(argv[3]) : 0;
    if ((argc != 4 && !symbolic) || size <= 0) {
        std::fprintf(stderr, "usage: tolvane-render-png INPUT.svg OUTPUT.png SIZE [--symbolic]\n");
        return 2;
    }
    GError* error = nullptr;
    std::unique_ptr<GdkPixbuf, Unref> image(
        gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error));
    if (!image)
        return fail(argv[1], error);
    if (!gdk_pixbuf_get_has_alpha(image.get()))
        image.reset(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
    if (symbolic) {
        const int width = gdk_pixbuf_get_width(image.get());
        const int height = gdk_pixbuf_get_height(image.get());
        const int stride = gdk_pixbuf_get_rowstride(image.get());
        guchar* pixels = gdk_pixbuf_get_pixels(image.get());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                guchar* p = pixels + y * stride + x * 4;
                p[0] = p[1] = p[2] = 0;
            }
    }
    if (!gdk_pixbuf_save(image.get(), argv[2], "png", &error, nullptr))
        return fail(argv[2], error);
    return 0;
}
