#!/usr/bin/env python3
"""Writes a mail-like folder tree for the archive benchmark.

Usage: gen_mail_tree.py <folder> [total-MB]

About 75% mailbox text (headers, quoted replies, base64 blocks), 15% incompressible attachments,
10% a few thousand small files (index files, messages of a store-per-message client, settings).
The same seed gives the same tree.
"""
import base64
import os
import random
import sys

WORDS = ("the meeting tomorrow report attached please review regards thanks project budget "
         "schedule update team customer order invoice delivery question answer call week month "
         "office holiday travel hotel flight agenda minutes draft final version comments change "
         "request approve contract price offer discount support ticket issue fixed release").split()
NAMES = ["ann", "bob", "carla", "dieter", "eva", "farid", "gwen", "hiro", "ines", "jan"]
DOMAINS = ["example.org", "example.com", "mail.example.net"]


def message(rng, n):
    sender = f"{rng.choice(NAMES)}@{rng.choice(DOMAINS)}"
    to = f"{rng.choice(NAMES)}@{rng.choice(DOMAINS)}"
    lines = [
        f"From {sender} Mon Jan {1 + n % 28:2d} 10:{n % 60:02d}:00 2024",
        f"Return-Path: <{sender}>",
        f"Message-ID: <{rng.getrandbits(64):016x}.{n}@{rng.choice(DOMAINS)}>",
        f"From: {sender.split('@')[0].title()} <{sender}>",
        f"To: {to}",
        f"Subject: {' '.join(rng.choice(WORDS) for _ in range(rng.randint(2, 7)))}",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8",
        "",
    ]
    for _ in range(rng.randint(5, 60)):
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        if rng.random() < 0.2:
            line = "> " + line
        lines.append(line)
    if rng.random() < 0.1:
        blob = base64.encodebytes(rng.randbytes(rng.randint(2000, 30000))).decode()
        lines += ["", "--boundary", "Content-Transfer-Encoding: base64", "", blob]
    lines.append("")
    return "\r\n".join(lines).encode()


def write_mailbox(path, size, rng):
    done, n = 0, 0
    with open(path, "wb") as f:
        while done < size:
            m = message(rng, n)
            f.write(m)
            done += len(m)
            n += 1


def main():
    root = sys.argv[1]
    total = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 300 * 1024 * 1024
    rng = random.Random(20261217)
    mail_bytes, attach_bytes, small_bytes = int(total * 0.75), int(total * 0.15), int(total * 0.10)

    mboxes = ["Inbox", "Sent", "Drafts", "Archive 2023", "Archive 2024", "Lists/dev", "Lists/announce",
              "Projects/Alpha", "Projects/Beta", "Trash"]
    for i, name in enumerate(mboxes):
        path = os.path.join(root, "Mail", name + ".mbx")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        share = mail_bytes // len(mboxes)
        write_mailbox(path, share, rng)

    done, i = 0, 0
    while done < attach_bytes:
        size = min(rng.randint(200_000, 4_000_000), attach_bytes - done)
        path = os.path.join(root, "Attachments", f"scan_{i:04d}.jpg")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        done += size
        i += 1

    done, i = 0, 0
    while done < small_bytes:
        folder = os.path.join(root, "Store", f"{i // 200:03d}")
        os.makedirs(folder, exist_ok=True)
        if i % 10 == 0:
            data = rng.randbytes(rng.randint(500, 8000))  # index and settings files
            name = f"folder{i:05d}.idx"
        else:
            data = message(rng, i)
            name = f"msg{i:05d}.eml"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        done += len(data)
        i += 1


if __name__ == "__main__":
    main()
