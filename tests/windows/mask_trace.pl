#!/usr/bin/perl
# Masks what differs between two runs of the same trace on different systems: times,
# dates, process and thread ids, handle and address values. Threads are named T1, T2 ...
# in the order their first line appears, and each thread's lines are printed as one
# block, so that lines of threads that race each other compare in a fixed order.
#   mask_trace.pl TRACE > MASKED
use strict;
use warnings;

my %name;
my @order;
my %lines;
my @header;
while (my $line = <>) {
    $line =~ s/\r?\n$//;
    next if $line eq '';
    $line =~ s{\d\d/\d\d/\d\d\d\d at \d\d:\d\d:\d\d}{##/##/#### at ##:##:##}g;
    $line =~ s/^\d\d:\d\d:\d\d\.\d\d\d \[\d+\] //;
    # Handles and addresses: 8-digit hexadecimal values other than 0 and all ones, and
    # 0x values of 0x10 and above; thread ids and handles the lines print bare.
    $line =~ s/\b([0-9A-F]{8})\b/($1 eq '00000000' || $1 eq 'FFFFFFFF') ? $1 : '#'/ge;
    $line =~ s/\b(0x[0-9A-Fa-f]+)\b/hex($1) >= 16 ? '#' : $1/ge;
    $line =~ s/\bThread [0-9A-F]+\b/Thread #/g;
    $line =~ s/(WndWorkItemThread - Exit )[0-9A-F]+\./$1#./;
    if ($line =~ s/ <(\d+)> / <T> /) {
        my $id = $1;
        if (!exists $name{$id}) {
            $name{$id} = 'T' . (scalar(@order) + 1);
            push @order, $id;
        }
        $line =~ s/ <T> / <$name{$id}> /;
        push @{$lines{$id}}, $line;
    } else {
        push @header, $line;
    }
}
print "$_\n" for @header;
for my $id (@order) {
    print "== thread $name{$id}\n";
    print "$_\n" for @{$lines{$id}};
}
