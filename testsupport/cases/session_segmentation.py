"""The case tables of tests/test_session_segmentation.py, with the builders and references written beside them."""
import math


def unit(v):
    norm = math.sqrt(sum(x * x for x in v))
    if norm < 1e-9:
        return list(v)
    inv = 1.0 / norm
    return [x * inv for x in v]


def dot(a, b):
    total = 0.0
    for x, y in zip(a, b):
        total += x * y
    return total


def reference(timestamps, embeddings, gap_seconds=1800.0, sim_threshold=0.55):
    if not timestamps:
        return []
    sessions = [[0]]
    total = list(embeddings[0])
    centroid = unit(total)
    for e in range(1, len(timestamps)):
        before, now = timestamps[e - 1], timestamps[e]
        gap = now - before if before is not None and now is not None else 0.0
        if gap > gap_seconds or dot(embeddings[e], centroid) < sim_threshold:
            sessions.append([e])
            total = list(embeddings[e])
        else:
            sessions[-1].append(e)
            for i in range(min(len(embeddings[e]), len(total))):
                total[i] += embeddings[e][i]
        centroid = unit(total)
    return sessions


A = [1.0, 0.0]


B = [0.6, 0.8]  # a . b = 0.6


CASES = [
    ([], [[1.0]], {}, []),
    ([], [], {}, []),
    ([5.0], [A], {}, [[0]]),
    ([0, 1800, 3601], [A, A, A], {}, [[0, 1], [2]]),  # 1800 keeps, 1801 splits
    ([0.0, None, 10000.0], [A, A, A], {}, [[0, 1, 2]]),  # a missing time never splits
    ([0, 1], [A, [0.0, 1.0]], {}, [[0], [1]]),
    ([0, 1], [A, [0.0, 1.0]], {"sim_threshold": 0.0}, [[0, 1]]),  # exactly the threshold
    ([0, 1, 2], [A, A, B], {}, [[0, 1, 2]]),
    ([0, 1], [[0.0, 0.0], A], {}, [[0], [1]]),  # a zero centroid
    ([0, 1], [[0.0, 0.0], A], {"sim_threshold": 0.0}, [[0, 1]]),
    ([0, 1, 2], [[1.0, 0.0, 0.0], [1.0], [0.0, 1.0, 0.0, 5.0]], {"sim_threshold": -1.0}, [[0, 1, 2]]),
    ([0, 100, 200], [A, A, A, [0.0, 1.0]], {"gap_seconds": 99.0}, [[0], [1], [2]]),  # extra embedding ignored
    ([0, 10], [A, A], {"gap_seconds": None, "sim_threshold": None}, [[0, 1]]),
    ([0, 3601], [A, A], {"gap_seconds": 3601.0}, [[0, 1]]),
    ([10, 0], [A, A], {}, [[0, 1]]),  # unordered times: a negative pause
]
