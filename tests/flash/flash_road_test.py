"""The Flash road end to end: the player (under Qt's offscreen platform) plays a generated movie
(zlib-compressed) in its own window through Ruffle; the movie makes a Flash call, asks for an entry, a
sub-folder entry relative to it, "http://movehome", "fd.xml", gives two entry actions
("http://FILE:" + entry + "$$COPYKEEP", one as a link, one as a load), follows a link to an entry and
ends the player with fscommand("quit"). The test reads the player's log: each request reached the
bridge, was answered from the right entry with the entry's bytes, the Flash call and the loading
progress were logged, the bridge's address never was, and the player ended through the terminate
road (no close handler) with exit code 0; on disk, both entries were extracted with their bytes. A
second run plays an FLV start file: the player's own FLV player movie asks for
"http://FLV/FlashVideo.flv", which the bridge answers with the FLV entry (the run is ended by the test
once that is logged).

usage: flash_road_test.py <brelvane> <brv_make_container>
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import swf_writer  # noqa: E402


def main():
    player, maker = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="brv-flash-")
    env = dict(os.environ)
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("TMPDIR", "tmp"),
                      ("XDG_RUNTIME_DIR", "run"), ("HOME", "home")):
        os.makedirs(os.path.join(work, sub), mode=0o700)
        env[name] = os.path.join(work, sub)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    entries = {"start.swf": None, "media\\a.txt": b"entry A\n", "media\\b.txt": b"entry B, beside A\n",
               "fd.xml": b"<fd>menu</fd>\n", "doc.txt": b"a document to keep\n",
               "media\\c.txt": b"entry C, kept as well\n"}
    # 12 frames a second: one request every half second, then the end after three seconds.
    frames = [[] for _ in range(36)]
    frames[0] = [swf_writer.external_call("brvNote", "hello <&>", 7),
                 swf_writer.get_url("media/a.txt", "_level1")]
    frames[6] = [swf_writer.get_url("b.txt", "_level2")]  # relative to the entry served last
    frames[12] = [swf_writer.get_url("http://movehome", "_level3")]
    frames[18] = [swf_writer.get_url("fd.xml", "_level4")]
    frames[22] = [swf_writer.get_url("http://FILE:doc.txt$$COPYKEEP", "")]  # a link: Ruffle navigates
    frames[26] = [swf_writer.get_url("http://file:media/c.txt$$copykeep", "_level5")]  # a load: Ruffle fetches
    frames[28] = [swf_writer.get_url("media/b.txt", "")]  # a link inside the bridge
    frames[35] = [swf_writer.fs_command("quit")]
    unpacked = swf_writer.movie(frames, version=8)
    parsed = swf_writer.parse(unpacked)
    assert parsed["length"] == len(unpacked) and parsed["frames"] == 36
    entries["start.swf"] = swf_writer.compressed(unpacked)

    config = os.path.join(work, "config.xml")
    with open(config, "w", encoding="utf-8") as f:
        f.write("<CVQRE><Default><Productname>Flash test</Productname><StartFile>start.swf</StartFile>"
                "<UseAlwaysRelative>yes</UseAlwaysRelative><ConvertAllHyperlinks>no</ConvertAllHyperlinks><PlayerSizeType>3</PlayerSizeType>"
                "<PlayerWidth>320</PlayerWidth><PlayerHeight>240</PlayerHeight></Default></CVQRE>")
    args = [maker, "--config", config, os.path.join(work, "movie.brvswf")]
    for entry_id, data in entries.items():
        path = os.path.join(work, "entry-" + re.sub(r"[^a-z.]", "_", entry_id))
        with open(path, "wb") as f:
            f.write(data)
        args.append(entry_id + "=" + path)
    subprocess.run(args, check=True)

    log = os.path.join(work, "player.log")
    try:
        run = subprocess.run([player, "-f", os.path.join(work, "movie.brvswf"), "-l", log], env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        print("the player did not end", file=sys.stderr)
        return 1
    text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    expect(run.returncode == 0, "exit code %d" % run.returncode)
    for request, entry_id in (("start.swf", "start.swf"), ("media/a.txt", "media\\a.txt"),
                              ("b.txt", "media\\b.txt"), ("http://movehome/", "start.swf"),
                              ("fd.xml", "fd.xml")):
        # The movie is served unpacked: the bridge opens its entry-action addresses.
        size = len(unpacked) if entry_id == "start.swf" else len(entries[entry_id])
        expect(' Data %s handed out.' % entry_id in text, "entry %s not served" % entry_id)
        expect('Flash bridge answered "%s" with %d bytes' % (request, size) in text,
               "request %s not answered with the %d bytes of %s" % (request, size, entry_id))
    expect('FlashCall <invoke name="brvNote" returntype="xml"><arguments><string>hello &lt;&amp;&gt;</string>'
           '<number>7</number></arguments></invoke>' in text, "the Flash call was not logged")
    expect("Progress 100" in text, "the loading progress was not logged")
    for request in ("http://FILE:doc.txt$$COPYKEEP", "http://FILE:media/c.txt$$copykeep"):
        expect('ProcessLoadExternalResource: "%s"' % request in text, "entry action %s not received" % request)
    for name, entry_id in (("doc.txt", "doc.txt"), ("c.txt", "media\\c.txt")):
        kept = [os.path.join(d, name) for d, _, files in os.walk(work) if name in files]
        expect(any(open(path, "rb").read() == entries[entry_id] for path in kept),
               "entry %s was not extracted (found %s)" % (entry_id, kept))
    expect('LoadExternalResource: "media/b.txt"' in text, "the link to media/b.txt did not arrive as a request")
    expect("http://127.0.0.1" not in text, "the bridge's address (with its token) reached the log")
    expect("Flash command quit()" in text, "no quit command")
    expect("Brelvane will be stopped!" not in text, "the close handler ran on the terminate road")
    expect("Flash bridge refused" not in text, "the bridge refused a request of its own view")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        print("--- log\n" + text + "\n--- stderr\n" + run.stderr.decode(errors="replace"), file=sys.stderr)
        return 1

    # The FLV road: a container whose start file is a video.
    flv = b"FLV\x01\x01\x00\x00\x00\x09\x00\x00\x00\x00"
    with open(config, "w", encoding="utf-8") as f:
        f.write("<CVQRE><Default><StartFile>clips\\intro.flv</StartFile>"
                "<ConvertAllHyperlinks>no</ConvertAllHyperlinks></Default></CVQRE>")
    with open(os.path.join(work, "intro.flv"), "wb") as f:
        f.write(flv)
    subprocess.run([maker, "--config", config, os.path.join(work, "video.brvswf"),
                    "clips\\intro.flv=" + os.path.join(work, "intro.flv")], check=True)
    log = os.path.join(work, "video.log")
    player_run = subprocess.Popen([player, "-f", os.path.join(work, "video.brvswf"), "-l", log], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wanted = 'Flash bridge answered "http://flv/FlashVideo.flv" with %d bytes' % len(flv)
    text = ""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and player_run.poll() is None:
        text = open(log, encoding="utf-8", errors="replace").read() if os.path.exists(log) else ""
        if wanted in text:
            break
        time.sleep(0.2)
    player_run.kill()
    player_run.wait()
    if wanted not in text or " Data clips\\intro.flv handed out." not in text:
        print("the FLV player movie's request was not answered with the video\n--- log\n" + text, file=sys.stderr)
        return 1
    print("flash road: all requests served, quit ended the player; the FLV player movie got its video")
    return 0


if __name__ == "__main__":
    sys.exit(main())
