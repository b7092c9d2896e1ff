#!/sbin/openrc-run
supervisor=supervise-daemon
name="qv_upgrader"
description="quorvel upgrade service"
command=/usr/local/qv_upgrader/qv_upgrader
command_args="env --PATH=/usr/local/bin:/usr/bin:/bin --QUORVEL_HOME=/usr/local/quorvel "
name=$(basename $(readlink -f $command))
supervise_daemon_args="--stdout /var/log/${name}.log --stderr /var/log/${name}.err"
depend() { 
	need net 
	use dns
}
