#!/bin/sh
# For RedHat and cousins:
# chkconfig: - 99 01
# description: quorvel upgrade service
# processname: /opt/my app/qv_upgrader

### BEGIN INIT INFO
# Provides:          /opt/my app/qv_upgrader
# Required-Start:
# Required-Stop:
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: qv_upgrader
# Description:       quorvel upgrade service
### END INIT INFO

cmd="/opt/my app/qv_upgrader"
user='qvuser'

run_as() {
	if command -v setpriv > /dev/null 2>&1; then
		exec setpriv --reuid="$user" --regid="$user" --init-groups "$@"
	fi
	# shellcheck disable=SC2016 # the inner shell expands them
	exec su -s /bin/sh -c 'exec "$0" "$@"' "$user" -- "$@"
}

name=$(basename "$(readlink -f "$0")")
pid_file="/var/run/$name.pid"
stdout_log="/var/log/$name.log"
stderr_log="/var/log/$name.err"

if [ -f "/etc/sysconfig/$name" ]; then
	set -a
	. "/etc/sysconfig/$name"
	set +a
fi

get_pid() {
	cat "$pid_file"
}

is_running() {
	[ -f "$pid_file" ] && cat "/proc/$(get_pid)/stat" > /dev/null 2>&1
}

case "$1" in
	start)
		if is_running; then
			echo "Already started"
		else
			echo "Starting $name"
			cd '/opt/my app' || exit 1
			run_as "$cmd" "a\"b" "50%" "\$HOME" "back\\slash" < /dev/null >> "$stdout_log" 2>> "$stderr_log" &
			echo $! > "$pid_file"
			if ! is_running; then
				echo "Unable to start, see $stdout_log and $stderr_log"
				exit 1
			fi
		fi
	;;
	stop)
		if is_running; then
			printf "Stopping %s.." "$name"
			kill "$(get_pid)"
			for _ in 1 2 3 4 5 6 7 8 9 10
			do
				if ! is_running; then
					break
				fi
				printf "."
				sleep 1
			done
			echo

			if is_running; then
				echo "Not stopped; may still be shutting down or shutdown may have failed"
				exit 1
			else
				echo "Stopped"
				if [ -f "$pid_file" ]; then
					rm "$pid_file"
				fi
			fi
		else
			echo "Not running"
		fi
	;;
	restart)
		"$0" stop
		if is_running; then
			echo "Unable to stop, will not attempt to start"
			exit 1
		fi
		"$0" start
	;;
	status)
		if is_running; then
			echo "Running"
		else
			echo "Stopped"
			exit 1
		fi
	;;
	*)
		echo "Usage: $0 {start|stop|restart|status}"
		exit 1
	;;
esac
exit 0
