"""Pillow's Lanczos resize on the same pictures as bench_icons: every BMP of a folder to the
given size, repeated; prints the median time of one pass in milliseconds."""
import glob
import statistics
import sys
import time

from PIL import Image


def main(folder, width, height, runs):
    pictures = [Image.open(p).convert('RGB') for p in sorted(glob.glob(folder + '/*.bmp'))]
    for p in pictures:
        p.load()
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        for p in pictures:
            p.resize((width, height), Image.LANCZOS)
        times.append((time.perf_counter() - t) * 1000.0)
    print('%.3f' % statistics.median(times))


if __name__ == '__main__':
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
