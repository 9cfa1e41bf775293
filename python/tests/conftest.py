"""What the Python tests share: the scenes they measure, and cali-center run
on the same frames as the oracle the package must agree with."""

import json
import os
import subprocess

import cv2
import numpy as np
import pytest

CALI_CENTER = os.environ.get("CALI_CENTER_EXE", "cali-center")
MODULE = os.environ.get("CALICENTER_MODULE")

# Full scale of each dtype, for the scenes' grey levels.
FULL = {np.uint8: 255.0, np.uint16: 65535.0, np.float32: 1.0}


def scene(dtype=np.uint8, channels=1, size=(320, 240), centre=(160.0, 120.0), radius=60.0, ring=False,
          noise=0.02, seed=1):
    """A bright disk (or ring) on a darker noisy ground, drawn a sixteenth of a
    pixel at a time, in the dtype's range; colour frames tint each channel."""
    w, h = size
    shift = 4
    grey = np.zeros((h, w), np.float32)
    c = (int(round(centre[0] * 16)), int(round(centre[1] * 16)))
    cv2.circle(grey, c, int(round(radius * 16)), 1.0, -1, cv2.LINE_AA, shift)
    if ring:
        cv2.circle(grey, c, int(round(radius * 0.7 * 16)), 0.0, -1, cv2.LINE_AA, shift)
    rng = np.random.default_rng(seed)
    grey = 0.2 + 0.6 * grey + rng.normal(0.0, noise, grey.shape).astype(np.float32)
    planes = [grey * (0.8 + 0.1 * k) for k in range(min(channels, 3))]
    if channels == 4:
        planes.append(np.ones_like(grey))
    frame = np.clip(np.dstack(planes), 0.0, 1.0) * FULL[dtype]
    if dtype is not np.float32:
        frame = np.round(frame)
    frame = frame.astype(dtype)
    return frame[:, :, 0] if channels == 1 else frame


def write_frame(path, frame):
    """Writes the frame where OpenCV keeps it unchanged; answers the path."""
    path = str(path)
    assert cv2.imwrite(path, frame), path
    back = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    assert back is not None and back.dtype == frame.dtype and np.array_equal(back, frame), path
    return path


def frame_file(directory, name, frame):
    # OpenCV's TIFF writer converts three float channels; its PFM keeps them.
    if frame.dtype != np.float32:
        extension = ".png"
    else:
        extension = ".pfm" if frame.ndim == 3 and frame.shape[2] == 3 else ".tiff"
    return write_frame(os.path.join(directory, name + extension), frame)


def cli(*arguments, check_status=None):
    """cali-center's JSON for one frame, with its exit status and standard error."""
    command = [CALI_CENTER]
    if MODULE:
        command += ["--module", MODULE]
    done = subprocess.run(command + [str(a) for a in arguments], capture_output=True, text=True, timeout=120)
    if check_status is not None:
        assert done.returncode == check_status, done.stderr
    report = json.loads(done.stdout) if done.stdout.strip() else None
    return report, done.returncode, done.stderr


def circle_text(mark):
    return ",".join(repr(float(v)) for v in mark)


@pytest.fixture
def out_dir(tmp_path):
    return str(tmp_path)


def lens_file(directory, size="image_width: 320\nimage_height: 240\n", camera="300., 0., 160.5, 0., 300., 118., 0., 0., 1.",
              distortion="-0.03, 0., 0., 0., 0."):
    """A lens calibration as OpenCV's calibration writes it (FileStorage, YAML)."""
    path = os.path.join(directory, "lens.yml")
    with open(path, "w") as f:
        f.write("%YAML:1.0\n---\n" + size +
                "camera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ " + camera + " ]\n"
                "distortion_coefficients: !!opencv-matrix\n   rows: 1\n   cols: 5\n   dt: d\n   data: [ " +
                distortion + " ]\n")
    return path
