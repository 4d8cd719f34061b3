#!/usr/bin/env python3
"""scikit-image's non-local means on the noisy pictures the quality bench wrote.

fast mode, patch 5, distance 6, sigma given; h = 0.6 sigma and a small sweep.
Prints mean PSNR per sigma and h, and milliseconds per megapixel on one thread.
"""
import argparse
import time

import numpy as np
from skimage import io
from skimage.metrics import peak_signal_noise_ratio, structural_similarity
from skimage.restoration import denoise_nl_means


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--testdata", required=True)
    ap.add_argument("--sigmas", default="5,10,20,30")
    ap.add_argument("--images", default=",".join(str(i) for i in range(1, 25)))
    args = ap.parse_args()
    sigmas = [int(s) for s in args.sigmas.split(",")]
    images = [int(i) for i in args.images.split(",")]
    factors = [0.4, 0.6, 0.8]
    print("\npeer scikit-image denoise_nl_means (fast, patch 5, distance 6, sigma given), 1 thread")
    for sigma in sigmas:
        for f in factors:
            psnr, ssim, seconds, mp = 0.0, 0.0, 0.0, 0.0
            for i in images:
                clean = io.imread(f"{args.testdata}/kodak/kodim{i:02d}.png")[..., :3].astype(np.float64) / 255
                noisy = io.imread(f"{args.dir}/noisy_{i:02d}_{sigma:02d}.png")[..., :3].astype(np.float64) / 255
                t0 = time.perf_counter()
                out = denoise_nl_means(noisy, patch_size=5, patch_distance=6, h=f * sigma / 255,
                                       sigma=sigma / 255, fast_mode=True, channel_axis=-1)
                seconds += time.perf_counter() - t0
                out8 = np.clip(np.round(out * 255), 0, 255).astype(np.uint8)
                clean8 = np.round(clean * 255).astype(np.uint8)
                psnr += peak_signal_noise_ratio(clean8, out8, data_range=255)
                ssim += structural_similarity(clean8, out8, channel_axis=-1, gaussian_weights=True,
                                              sigma=1.5, use_sample_covariance=False, data_range=255)
                mp += clean.shape[0] * clean.shape[1] / 1e6
            n = len(images)
            print(f"  sigma {sigma:2d} h={f:.1f}s  PSNR {psnr / n:6.2f}  SSIM {ssim / n:.4f}  "
                  f"{1000 * seconds / mp:7.1f} ms/MP")


if __name__ == "__main__":
    main()
