#!/usr/bin/env python3
"""The recognizer's encoder, rebuilt in PyTorch with random weights, timed.

A yardstick for parakeet_bench: the same network at the shipped model's
size (8x subsampling with 256 channels over 128 mel bands, 24 conformer
layers, d_model 1024, 8 heads with relative positions, d_ff 4096, depthwise
kernel 9, batch norm), its Linear layers quantized to int8 through
torch.ao.quantization.quantize_dynamic (the 1x1 convolutions written as
the Linear layers they are, so quantized too, where ours stay F16), encoder
only: no front-end, no decoder. Fair settings are the caller's
(bench/conformer_torch.sh): thread count, OpenBLAS threads, passive OpenMP
waits, jemalloc, and pinning to as many cores.

    conformer_torch.py THREADS SECONDS[,SECONDS...] [RUNS] [--float]

prints a line per clip length: the median, minimum and maximum wall time
in ms (one unmeasured run first).
"""
import math
import statistics
import sys
import time

import torch
from torch import nn

D, HEADS, FF, KERNEL, LAYERS, CHANNELS, MELS = 1024, 8, 4096, 9, 24, 256, 128


class Subsampling(nn.Module):
    def __init__(self):
        super().__init__()
        c = CHANNELS
        self.conv = nn.Sequential(
            nn.Conv2d(1, c, 3, 2, 1), nn.ReLU(),
            nn.Conv2d(c, c, 3, 2, 1, groups=c), nn.Conv2d(c, c, 1), nn.ReLU(),
            nn.Conv2d(c, c, 3, 2, 1, groups=c), nn.Conv2d(c, c, 1), nn.ReLU())
        self.out = nn.Linear(c * (MELS // 8), D)

    def forward(self, mel):  # [B, T, F]
        x = self.conv(mel.unsqueeze(1))  # [B, C, T/8, F/8]
        b, c, t, f = x.shape
        return self.out(x.transpose(1, 2).reshape(b, t, c * f))


class FeedForward(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(D)
        self.l1, self.l2 = nn.Linear(D, FF), nn.Linear(FF, D)

    def forward(self, x):
        return x + 0.5 * self.l2(nn.functional.silu(self.l1(self.norm(x))))


class RelativeAttention(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(D)
        self.q, self.k, self.v, self.o = (nn.Linear(D, D) for _ in range(4))
        self.pos = nn.Linear(D, D, bias=False)
        self.u = nn.Parameter(torch.randn(HEADS, D // HEADS) * 0.02)
        self.w = nn.Parameter(torch.randn(HEADS, D // HEADS) * 0.02)

    @staticmethod
    def shift(s):  # [B, H, T, 2T-1] -> [B, H, T, T]
        b, h, t, p = s.shape
        s = nn.functional.pad(s, (1, 0)).view(b, h, p + 1, t)[:, :, 1:].view(b, h, t, p)
        return s[..., : (p + 1) // 2]

    def forward(self, x, pos):
        b, t, _ = x.shape
        dk = D // HEADS
        y = self.norm(x)
        q = self.q(y).view(b, t, HEADS, dk)
        k = self.k(y).view(b, t, HEADS, dk).transpose(1, 2)
        v = self.v(y).view(b, t, HEADS, dk).transpose(1, 2)
        p = self.pos(pos).view(1, -1, HEADS, dk).transpose(1, 2)
        ac = torch.matmul((q + self.u).transpose(1, 2), k.transpose(-2, -1))
        bd = self.shift(torch.matmul((q + self.w).transpose(1, 2), p.transpose(-2, -1)))
        a = torch.softmax((ac + bd) / math.sqrt(dk), dim=-1)
        return x + self.o(torch.matmul(a, v).transpose(1, 2).reshape(b, t, D))


class Convolution(nn.Module):
    # The two 1x1 convolutions are written as the Linear layers they are, so
    # they are quantized too (ours stay F16): the stricter comparison.
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(D)
        self.pw1 = nn.Linear(D, 2 * D)
        self.dw = nn.Conv1d(D, D, KERNEL, padding=KERNEL // 2, groups=D)
        self.bn = nn.BatchNorm1d(D)
        self.pw2 = nn.Linear(D, D)

    def forward(self, x):
        y = nn.functional.glu(self.pw1(self.norm(x)), dim=-1).transpose(1, 2)
        y = nn.functional.silu(self.bn(self.dw(y))).transpose(1, 2)
        return x + self.pw2(y)


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.ff1, self.att, self.conv, self.ff2 = FeedForward(), RelativeAttention(), Convolution(), FeedForward()
        self.norm = nn.LayerNorm(D)

    def forward(self, x, pos):
        return self.norm(self.ff2(self.conv(self.att(self.ff1(x), pos))))


class Encoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.sub = Subsampling()
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))

    @staticmethod
    def positions(t):  # sinusoids for offsets t-1 .. -(t-1)
        offsets = torch.arange(t - 1, -t, -1, dtype=torch.float32).unsqueeze(1)
        freq = torch.exp(torch.arange(0, D, 2, dtype=torch.float32) * (-math.log(10000.0) / D))
        pe = torch.zeros(2 * t - 1, D)
        pe[:, 0::2], pe[:, 1::2] = torch.sin(offsets * freq), torch.cos(offsets * freq)
        return pe.unsqueeze(0)

    def forward(self, mel):
        x = self.sub(mel) * math.sqrt(D)
        pos = self.positions(x.shape[1])
        for layer in self.layers:
            x = layer(x, pos)
        return x


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    threads, lengths = int(args[0]), [float(s) for s in args[1].split(",")]
    runs = int(args[2]) if len(args) > 2 else 3
    torch.set_num_threads(threads)
    torch.set_flush_denormal(True)
    torch.manual_seed(0)
    model = Encoder().eval()
    if "--float" not in sys.argv:
        model = torch.ao.quantization.quantize_dynamic(model, {nn.Linear}, dtype=torch.qint8)
    for seconds in lengths:
        mel = torch.randn(1, int(seconds * 100), MELS)
        times = []
        with torch.inference_mode():
            model(mel)  # first touch of the weights, the allocator's pools
            for _ in range(runs):
                t0 = time.perf_counter()
                model(mel)
                times.append((time.perf_counter() - t0) * 1000)
        print(f"threads {threads} clip {seconds:g} s: median {statistics.median(times):.0f} ms "
              f"(min {min(times):.0f}, max {max(times):.0f}, {runs} runs)", flush=True)


if __name__ == "__main__":
    main()
