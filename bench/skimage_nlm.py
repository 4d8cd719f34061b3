#!/usr/bin/env python3
"""scikit-image's non-local means on the noisy pictures the quality bench wrote.

fast mode, patch 5, distance 6, sigma given as each picture's true noise level;
h = 0.6 times that level and a small sweep around it. The manifest has a line
per picture: kind sigma image level path reference, the reference a PNG file
to measure against, or - for the clean Kodak picture. Writes a line per picture and h to
the results file: kind sigma factor image PSNR SSIM seconds megapixels (one
thread).
"""
import argparse
import time

import numpy as np
from skimage import io
from skimage.metrics import peak_signal_noise_ratio, structural_similarity
from skimage.restoration import denoise_nl_means

FACTORS = [0.4, 0.6, 0.8]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--manifest", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--testdata", required=True)
    args = ap.parse_args()
    with open(args.manifest) as f:
        cases = [line.split() for line in f if line.strip()]
    with open(args.results, "w") as out_file:
        for kind, sigma, image, level, path, reference in cases:
            level = float(level)
            if reference == "-":
                reference = f"{args.testdata}/kodak/kodim{int(image):02d}.png"
            clean8 = io.imread(reference)[..., :3]
            noisy = io.imread(path)[..., :3].astype(np.float64) / 255
            for f in FACTORS:
                t0 = time.perf_counter()
                out = denoise_nl_means(noisy, patch_size=5, patch_distance=6, h=f * level / 255,
                                       sigma=level / 255, fast_mode=True, channel_axis=-1)
                seconds = time.perf_counter() - t0
                out8 = np.clip(np.round(out * 255), 0, 255).astype(np.uint8)
                psnr = peak_signal_noise_ratio(clean8, out8, data_range=255)
                ssim = structural_similarity(clean8, out8, channel_axis=-1, gaussian_weights=True,
                                             sigma=1.5, use_sample_covariance=False, data_range=255)
                mp = clean8.shape[0] * clean8.shape[1] / 1e6
                out_file.write(f"{kind} {sigma} {f} {image} {psnr:.6f} {ssim:.6f} {seconds:.6f} "
                               f"{mp:.6f}\n")
                out_file.flush()


if __name__ == "__main__":
    main()
