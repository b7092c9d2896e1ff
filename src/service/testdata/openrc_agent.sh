#!/sbin/openrc-run
supervisor=supervise-daemon
name="quorvel"
description="Collects data for observability"
command=/usr/local/quorvel/quorvel
name=$(basename $(readlink -f $command))
supervise_daemon_args="--stdout /var/log/${name}.log --stderr /var/log/${name}.err"
