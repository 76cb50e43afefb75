// Build-time tool: scale_icon <in.png> <size> <out.png> writes the picture
// scaled to size x size pixels, for the icon theme's sizes that the packaging
// icons do not carry. Area averaging keeps the small sizes' edges soft.
#include <QtGui/QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scale_icon <in.png> <size> <out.png>\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  const QImage in(QString::fromLocal8Bit(argv[1]));
  if (in.isNull() || size <= 0) {
    std::fprintf(stderr, "scale_icon: cannot read %s or bad size %s\n", argv[1], argv[2]);
    return 1;
  }
  const QImage out = in.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                         .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32);
  if (!out.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "scale_icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
