"""The config/appconfig.xml of a headless instance for the scripts' runs on 127.0.0.1.

As a module: write_appconfig(...). From a shell:
    python3 instance_config.py PATH SITE START_SERVICE ZIP_BUF DOWNLOAD UPLOAD SHARE \
        [RETRY MAX_MISSION MAX_RETRY THREAD_COUNT]
The directories are Windows-form paths ending in a backslash; without the last four values the
connect section is left out and the instance takes its defaults.
"""
import sys


def win(path):
    """Windows form of a host path, as the program sees it."""
    return "Z:" + path.replace("/", "\\")


def _attr(text):
    return text.replace("&", "&amp;").replace('"', "&quot;")


def write_appconfig(path, site, start_service, zip_buf, download, upload, share, connect=None):
    """`connect`, when given, is (retry, max_mission, max_retry, thread_count)."""
    doc = """<?xml version="1.0" encoding="utf-8"?>
<Zelvano hashid="DCBCFDAE4EDD8F5F34A0D6FB99B6879B" >
<generic hashid="B2E922FEE75B844482C04C1CD819606A" minimize="1" start_trance="1" add_velk="1" write_single_log="1" need_login="0" zip_buf="%s" start_service="%s" use_udp="0" auto_update="1" update_split_date="5" >
</generic>
<server hashid="7EE3182CAE6828C6AFC16A507034E4A9" server_port="8088" conn_per_server="3" max_server_task="3" local_site_name="%s" udp_port="9000" default_user="0" listen_address="127.0.0.1" auto_update_udp="1" >
</server>
<share hashid="3C6AEFD69771A3CD1807173C90F9AE8F" download_dir="%s" upload_dir="%s" >
<share_dir hashid="243C3C90CE9359AA2557471F4AB89C64" name="share" full_path="%s" >
</share_dir>
</share>
<user hashid="BC912D67FFCEC6242A924A1C178DDFC4" >
</user>
""" % (zip_buf, start_service, _attr(site), _attr(download), _attr(upload), _attr(share))
    if connect is not None:
        retry, max_mission, max_retry, thread_count = connect
        doc += """<connect hashid="B5E4F2EBBE2CC798C9B4A5D7676B1E83" >
<connect_link hashid="0AE25A545DA1349E1BB5BDFA3DDDFDCB" link="5" data="5" retry="%s" >
</connect_link>
<connect_limit hashid="DA3C2A22A1EC7E4F7D127EC7AD918616" max_mission="%s" max_retry="%s" network_type="0" trance_limit="128" thread_priority="0" thread_count="%s" >
</connect_limit>
</connect>
""" % (retry, max_mission, max_retry, thread_count)
    doc += "</Zelvano>\n"
    with open(path, "w", newline="\r\n") as f:
        f.write(doc)


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) not in (7, 11):
        sys.exit(__doc__)
    write_appconfig(*args[:7], connect=tuple(args[7:]) if len(args) == 11 else None)
