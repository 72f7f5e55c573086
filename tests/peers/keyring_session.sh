#!/bin/sh
# A private D-Bus session with GNOME Keyring's Secret Service on it, for the
# tests of the viewer's saved passwords. Reads the keyring's password from
# the first line of stdin; the keyring's files go under $HOME and
# $XDG_DATA_HOME (the test's temporary folder), where its login keyring is
# made and unlocked. Prints the session bus address once the Secret Service
# answers on it, then runs until killed (with its process group).
exec dbus-run-session -- sh -c '
  IFS= read -r password
  printf "%s" "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ]; then echo "no Secret Service on the session" >&2; exit 1; fi
    sleep 0.05
  done
  printf "%s\n" "$DBUS_SESSION_BUS_ADDRESS"
  wait
'
