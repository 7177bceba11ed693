#!/usr/bin/env python3
"""Writes COUNT generated solutions into DIR for the catalogue benchmarks.

Usage: generate_solutions.py DIR COUNT
"""
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
categories = ["automation", "sensing", "vision_ai", "smart_building", "industrial_iot", "security"]
devices = ["linux_pc", "raspberry_pi", "linux_server", "temp_sensor", "camera", "monitor"]
for i in range(count):
    sid = f"bench_solution_{i:04d}"
    d = os.path.join(root, sid)
    os.makedirs(os.path.join(d, "intro"), exist_ok=True)
    os.makedirs(os.path.join(d, "deploy"), exist_ok=True)
    refs = [devices[i % 6], devices[(i + 2) % 6]]
    catalog = "".join(f"    {r}:\n      name: Device {r}\n      name_zh: 设备 {r}\n      category: computer\n" for r in refs)
    with open(os.path.join(d, "solution.yaml"), "w", encoding="utf-8") as f:
        f.write(f"""id: {sid}
order: {i}
name: Bench solution {i}
name_zh: 基准方案 {i}
summary: Generated solution {i} for benchmarks.
summary_zh: 基准测试方案 {i}。
solution_type: {"technical" if i % 5 == 0 else "solution"}
category: {categories[i % len(categories)]}
intro:
  cover_image: intro/gallery/cover.png
  stats: {{difficulty: beginner, estimated_time: 5 min}}
  tags: [bench]
  device_catalog:
{catalog}  presets:
    - id: default
      name: Default
      device_groups:
        - id: host
          type: single
          options: [{{device_ref: {refs[0]}}}, {{device_ref: {refs[1]}}}]
deployment:
  steps:
    - {{id: run, name: Run, type: script, script: {{run: deploy/run.sh}}}}
""")
    with open(os.path.join(d, "intro", "description.md"), "w") as f:
        f.write(f"Solution {i}.\n")
    with open(os.path.join(d, "deploy", "guide.md"), "w") as f:
        f.write("## Preset: Default {#default}\n\nText.\n\n### Step: Run {#run}\n\nRun it.\n")
